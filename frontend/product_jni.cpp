// Natives of com.vesk.qx.jni.QXHighLevel and com.vesk.qx.swing.Constants that give the front
// end the product's names, addresses and folders, the installed action kinds, quick translator
// set-up, the rule editor's operations, device and variable lists, the engine switch and panic,
// a few operating-system facts, the installation check, autostart, dock and window marks, and
// the tray icon with its balloon. Each converts its arguments, calls one engine, facade or
// system operation and converts the result; engine exceptions become java/lang/Exception.
#include "com_vesk_qx_jni_QXHighLevel.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_swing_Constants.h"

#include "engine/QXMaster.h"
#include "frontend/installer.h"
#include "frontend/jni_help.h"
#include "frontend/qx_highlevel.h"
#include "frontend/trayicon_support.h"
#include "input/qxa_keystroke.h"
#include "midi/MidiManager.h"
#include "model/TrAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "model/TrVariables.h"
#include "platform/displays.h"
#include "system/Utils.h"
#include "system/debugout.h"
#include "system/exception.h"

using Tr::GetQXMaster;
using Tr::getQXHighLevel;
using Tr::QXHighLevel;
using Tr::TQXMaster;
using Vesk::VString;
using Vesk::VStringList;

namespace {

// Build constants of the product.
const char* const AppBaseName = "Vesk Zintra";
const char* const AppNameWithEdition = "Vesk Zintra Plus";
const char* const Edition = "Plus";
const int VersionFlags = 2;
const char* const LegalNotice = "Copyright (c) 2009-2026 Vesk Software. All rights reserved.";
const char* const ApplicationURL = "https://www.vesk-software.com/zintra/";
const char* const SupportURL = "https://www.vesk-software.com/zintra/support/";
const char* const PurchaseURL = "https://www.vesk-software.com/shop/zintra-plus/";
const char* const ContactURL = "https://www.vesk-software.com/contact/";
const char* const ForumURL = "https://www.vesk-software.com/forum/";
const char* const UserAccountURL = "https://www.vesk-software.com/account/";
const char* const UpdateURLTemplate =
    "https://www.vesk-software.com/zintra/update/?v=%VERSION%&b=%BUILD%&e=%EDITION%";

// Runs a rule editor of the facade; an engine exception ("rule index out of bounds") becomes a
// Java exception.
template <typename Body>
void productRuleEdit(JNIEnv* env, Body body)
{
    QXHighLevel* facade = getQXHighLevel();
    if (!facade)
        return;
    try {
        body(facade);
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

int productFlag(jboolean value)
{
    return jniHelpFromJBoolean(value);
}

}  // namespace

extern "C" {

// ---- Product information and folders ----

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetAppBaseName(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, AppBaseName);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetAppNameWithEdition(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, AppNameWithEdition);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetAppFullName(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, QXHighLevel::getFullName());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getLegalNotice(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, LegalNotice);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getApplicationURL(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, ApplicationURL);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getSupportURL(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, SupportURL);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getPurchaseURL(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, PurchaseURL);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getContactURL(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, ContactURL);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getForumURL(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, ForumURL);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getUserAccountURL(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, UserAccountURL);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetUpdateURLTemplate(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, UpdateURLTemplate);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetEdition(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, Edition);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXHighLevel_getVersionFlags(JNIEnv*, jclass)
{
    return VersionFlags;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getDefaultPresetsDir(JNIEnv* env, jclass)
{
    return jniHelpGetJString(env, Vesk::getMyDocumentsDirectory() + "/Vesk Zintra/" + "Presets");
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getInstalledPresetsDir(JNIEnv* env, jclass)
{
    if (!getQXHighLevel())
        return jniHelpGetJString(env, VString());
    return jniHelpGetJString(env, Vesk::getCurrentApplicationPath() + "/Contents/Resources/presets");
}

// ---- Action kinds and quick set-up ----

JNIEXPORT jintArray JNICALL Java_com_vesk_qx_jni_QXHighLevel_getPlugins(JNIEnv* env, jclass, jboolean incoming)
{
    Tr::TTransType types[20];
    const int count = Tr::getInstalledActionTypes(incoming ? 1 : 2, types);
    jint values[20];
    for (int i = 0; i < count; ++i)
        values[i] = static_cast<jint>(types[i]);
    jintArray result = env->NewIntArray(count);
    if (result && count > 0)
        env->SetIntArrayRegion(result, 0, count, values);
    return result;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setFriendlyDescription(JNIEnv*, jclass, jboolean on)
{
    Tr::TTransAction::hasFriendlyDisplayText.store(productFlag(on));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetActionTypeFromMagic(JNIEnv* env, jclass, jstring actionText)
{
    const VString text = jniHelpGetString(env, actionText);
    try {
        return static_cast<jint>(Tr::getTransActionTypeFromMagic(text));
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return 0;
    }
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_createNoneTranslation(JNIEnv*, jclass, jint preset, jint translator,
                                                                            jboolean incoming)
{
    if (QXHighLevel* facade = getQXHighLevel())
        facade->createNoneTranslation(preset, translator, productFlag(incoming));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_createExecuteFileTranslation(JNIEnv* env, jclass, jint preset,
                                                                                   jint translator, jstring file,
                                                                                   jstring parameters)
{
    const VString fileName = jniHelpGetString(env, file);
    const VString arguments = jniHelpGetString(env, parameters);
    if (QXHighLevel* facade = getQXHighLevel())
        facade->createExecuteFileTranslation(preset, translator, fileName, arguments);
}

// ---- Rule editing ----

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_QXHighLevel_getRules(JNIEnv* env, jclass, jint preset, jint translator)
{
    if (!jniHelpCheckTranslatorIndexes(env, preset, translator))
        return nullptr;
    VStringList lines;
    const bool found = Tr::jniReadTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        if (Tr::TTransStepMath* rules = msg.GetStepMath())
            rules->DisplayToStrings(lines, 0, VString());
    });
    if (!found)
        return nullptr;
    return jniHelpListToJArray(env, lines);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_QXHighLevel_getGoTos(JNIEnv* env, jclass, jint preset, jint translator)
{
    VStringList names;
    productRuleEdit(env, [&](QXHighLevel* f) { f->getGoTos(preset, translator, names); });
    return jniHelpListToJArray(env, names);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_deleteRule(JNIEnv* env, jclass, jint preset, jint translator, jint rule)
{
    productRuleEdit(env, [&](QXHighLevel* f) { f->deleteRule(preset, translator, rule); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_moveRule(JNIEnv* env, jclass, jint preset, jint translator, jint rule,
                                                               jboolean up)
{
    productRuleEdit(env, [&](QXHighLevel* f) { f->moveRule(preset, translator, rule, productFlag(up)); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleDescription(JNIEnv* env, jclass, jint preset, jint translator,
                                                                         jstring text)
{
    const VString description = jniHelpGetString(env, text);
    productRuleEdit(env, [&](QXHighLevel* f) { f->setRuleDescription(preset, translator, description); });
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getRuleDescription(JNIEnv* env, jclass, jint preset,
                                                                            jint translator)
{
    VString description;
    productRuleEdit(env, [&](QXHighLevel* f) { description = f->getRuleDescription(preset, translator); });
    if (env->ExceptionCheck())
        return nullptr;  // Java sees the exception; the "" the front end expects is never read
    return jniHelpGetJString(env, description);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleAssigment(JNIEnv* env, jclass, jint preset, jint translator,
                                                                       jint rule, jboolean targetFlag, jint target,
                                                                       jboolean valueFlag, jint value)
{
    productRuleEdit(env, [&](QXHighLevel* f) {
        f->setRuleAssigment(preset, translator, rule, productFlag(targetFlag), target, productFlag(valueFlag), value);
    });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleExpression(JNIEnv* env, jclass, jint preset, jint translator,
                                                                        jint rule, jboolean targetFlag, jint target,
                                                                        jboolean firstFlag, jint first, jboolean secondFlag,
                                                                        jint second, jint operation)
{
    productRuleEdit(env, [&](QXHighLevel* f) {
        f->setRuleExpression(preset, translator, rule, productFlag(targetFlag), target, productFlag(firstFlag), first, productFlag(secondFlag),
                             second, operation);
    });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleJump(JNIEnv* env, jclass, jint preset, jint translator,
                                                                  jint rule, jstring label)
{
    const VString text = jniHelpGetString(env, label);
    productRuleEdit(env, [&](QXHighLevel* f) { f->setRuleJump(preset, translator, rule, text); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleLabel(JNIEnv* env, jclass, jint preset, jint translator,
                                                                   jint rule, jstring label)
{
    const VString text = jniHelpGetString(env, label);
    productRuleEdit(env, [&](QXHighLevel* f) { f->setRuleLabel(preset, translator, rule, text); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleLog(JNIEnv* env, jclass, jint preset, jint translator, jint rule,
                                                                 jstring text)
{
    const VString logText = jniHelpGetString(env, text);
    // Under the structure lock for writing, as the facade's editors change rules, so the engine
    // never runs a rule half changed.
    Tr::jniWriteTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
        Tr::TTransStepMath* rules = msg.GetStepMath();
        // Outside the list (or without rules) nothing changes and nothing is raised.
        if (!rules || rule < 0 || rule >= rules->GetCount())
            return;
        if (Tr::TTransStepMathEntry* entry = rules->GetEntry(rule)) {
            // Comparison and condition stay: a conditional rule stays conditional.
            entry->SetOp(15);
            entry->SetText(logText);
        }
    });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleExitAndExecute(JNIEnv* env, jclass, jint preset,
                                                                            jint translator, jint rule)
{
    productRuleEdit(env, [&](QXHighLevel* f) { f->setRuleExitAndExecute(preset, translator, rule); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleExitAndIgnore(JNIEnv* env, jclass, jint preset,
                                                                           jint translator, jint rule)
{
    productRuleEdit(env, [&](QXHighLevel* f) { f->setRuleExitAndIgnore(preset, translator, rule); });
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setRuleConditional(
    JNIEnv* env, jclass, jint preset, jint translator, jint rule, jint comparison, jint operation, jboolean leftFlag,
    jint left, jboolean rightFlag, jint right, jboolean targetFlag, jint target, jboolean firstFlag, jint first,
    jboolean secondFlag, jint second, jstring text)
{
    const VString ruleText = jniHelpGetString(env, text);
    productRuleEdit(env, [&](QXHighLevel* f) {
        f->setRuleConditional(preset, translator, rule, comparison, operation, productFlag(leftFlag), left, productFlag(rightFlag), right,
                              productFlag(targetFlag), target, productFlag(firstFlag), first, productFlag(secondFlag), second, ruleText);
    });
}

// ---- Devices, variables, engine ----

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetDeviceList(JNIEnv* env, jclass, jboolean input,
                                                                             jboolean openOnly)
{
    Tr::MidiManager* manager = Tr::MidiManager::instance();
    if (!manager)
        return nullptr;
    const int isIn = input ? 1 : 0;
    const int count = manager->GetDevCount(isIn);
    VStringList names;
    for (int index = 0; index < count; ++index) {
        VString name;
        if (Tr::MidiManagerDev* dev = manager->GetDevDescriptor(index, isIn)) {
            if (!openOnly || dev->IsOpen() || dev->IsPending())
                name = dev->GetName();
        }
        // Without openOnly every port keeps its place, so the list position is the port index.
        if (openOnly && name.isEmpty())
            continue;
        names.add(name);
    }
    if (names.getCount() == 0)
        return nullptr;
    return jniHelpListToJArray(env, names);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_QXHighLevel_nGetAllVariableNames(JNIEnv* env, jclass)
{
    VStringList names;
    for (int index = 0; index < Tr::VariableCount; ++index) {
        const VString name = Tr::getVariableNameFromIndex(index);
        if (name.isNotEmpty())
            names.add(name);
    }
    return jniHelpListToJArray(env, names);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_QXHighLevel_getVariableValues(JNIEnv* env, jclass, jboolean globals,
                                                                                jboolean nonZeroOnly)
{
    VStringList values;
    if (QXHighLevel* facade = getQXHighLevel())
        facade->getVariableValues(values, productFlag(globals), productFlag(nonZeroOnly));
    return jniHelpListToJArray(env, values);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setEngineEnabled(JNIEnv*, jclass, jboolean on)
{
    if (QXHighLevel* facade = getQXHighLevel())
        facade->setEngineEnabled(productFlag(on));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isEngineEnabled(JNIEnv*, jclass)
{
    QXHighLevel* facade = getQXHighLevel();
    return jniHelpToJBoolean(facade ? facade->isEngineEnabled() : 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_panic(JNIEnv*, jclass)
{
    if (QXHighLevel* facade = getQXHighLevel())
        facade->panic();
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isProjectNonEmpty(JNIEnv*, jclass)
{
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->IsProjectNotEmpty() : 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_logToFile(JNIEnv* env, jclass, jstring text)
{
    const VString line = jniHelpGetString(env, text);
    if (TQXMaster* master = GetQXMaster())
        master->logToFile(line);
}

// ---- Platform ----

JNIEXPORT jint JNICALL Java_com_vesk_qx_swing_Constants_getOSVersionMajor(JNIEnv*, jclass)
{
    return Vesk::getOSVersionMajor();
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_swing_Constants_getOSVersionMinor(JNIEnv*, jclass)
{
    return Vesk::getOSVersionMinor();
}

JNIEXPORT jdouble JNICALL Java_com_vesk_qx_swing_Constants_getCurrentMonitorScalingFactor(JNIEnv*, jclass)
{
    const std::vector<qxplatform::ScreenInfo> screens = qxplatform::screenList();
    if (screens.empty())
        return 1.0;
    double factor = screens[0].backingScale;
    qxplatform::ScreenFrame mainFrame;
    if (qxplatform::mainScreenFrame(mainFrame)) {
        for (const qxplatform::ScreenInfo& screen : screens) {
            if (screen.frame == mainFrame) {
                factor = screen.backingScale;
                break;
            }
        }
    }
    return factor < 0.00001 ? 1.0 : factor;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_checkAppplicationInstallation(JNIEnv* env, jclass)
{
    const VString answer = Vesk::checkApplicationInstallation();
    if (answer.isEmpty())
        return JNI_TRUE;
    if (answer == "cancel")
        return JNI_FALSE;
    // Started without waiting for it: this process ends as soon as the copy runs.
    if (!Vesk::StartFile(answer, VString(), VString(), 0)) {
        VString path = answer;
        while (path.length() > 1 && path[path.length() - 1] == '/')
            path.setLength(path.length() - 1);
        const VString name = path.extractFileNameWithoutExtension();
        jniHelpThrowException(env, "Error restarting " + name + ".\nPlease start it manually.");
    }
    return JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_executeFile(JNIEnv* env, jclass, jstring file, jstring parameters,
                                                                      jstring folder, jboolean newInstance)
{
    const VString fileName = jniHelpGetString(env, file);
    const VString arguments = jniHelpGetString(env, parameters);
    const VString directory = jniHelpGetString(env, folder);
    return jniHelpToJBoolean(Vesk::ExecuteFile(fileName, arguments, directory, productFlag(newInstance)));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_setAutostart(JNIEnv*, jclass, jboolean on)
{
    TQXMaster* master = GetQXMaster();
    if (!master)
        return JNI_FALSE;
    const int wanted = productFlag(on);
    if ((master->isAutostartEnabled() != 0) == (wanted != 0))
        return JNI_TRUE;
    if (wanted)
        master->Install();
    else
        master->UnInstall();
    return jniHelpToJBoolean((master->isAutostartEnabled() != 0) == (wanted != 0));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isAutostart(JNIEnv*, jclass)
{
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->isAutostartEnabled() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_setFolderIcon(JNIEnv* env, jclass, jstring folder, jstring iconFile)
{
    const VString folderName = jniHelpGetString(env, folder);
    const VString icon = jniHelpGetString(env, iconFile);
    return jniHelpToJBoolean(Vesk::setFolderIcon(folderName, icon));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_setWindowHasUnsavedChanges(JNIEnv*, jclass, jboolean edited)
{
    return jniHelpToJBoolean(Vesk::setWindowHasUnsavedChanges(productFlag(edited)));
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_showApplicationIcon(JNIEnv*, jclass, jboolean show)
{
    Vesk::showApplicationIcon(show != 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_bounceApplicationIcon(JNIEnv*, jclass, jboolean critical)
{
    Vesk::bounceApplicationIcon(critical != 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_bringApplicationToFront(JNIEnv*, jclass)
{
    Vesk::bringApplicationToFront();
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_askUserForFileDialog(JNIEnv* env, jclass, jstring title, jstring,
                                                                              jstring folder, jstring fileName,
                                                                              jstring extensions, jint mode)
{
    const VString answer = Vesk::askUserForFileDialog(jniHelpGetString(env, title), jniHelpGetString(env, folder), VString(),
                                                      jniHelpGetString(env, fileName), jniHelpGetString(env, extensions),
                                                      mode);
    return jniHelpGetJString(env, answer);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isScreenReaderRunning(JNIEnv*, jclass)
{
    return jniHelpToJBoolean(Vesk::isScreenReaderRunning());
}

// ---- Tray icon ----

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_setTrayIcon(JNIEnv*, jclass, jboolean visible)
{
    if (visible)
        Tr::makeTrayIconSupport();
    // Held to the end: the delete native may run on another thread (a shutdown hook).
    const Tr::TrayIconSupportHold hold;
    Tr::TrayIconSupport* support = hold.get();
    if (!support)
        return visible ? JNI_FALSE : JNI_TRUE;
    Tr::TrayIcon& icon = support->getTrayIcon();
    if (visible)
        icon.setIcon("trayicon_osx");
    icon.setVisible(visible ? 1 : 0);
    if ((icon.isVisible() != 0) == (visible != 0))
        return JNI_TRUE;
    if (visible)
        Vesk::EH_out(Vesk::EH_ERROR, "Error showing tray icon.");
    return JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isTrayIconVisible(JNIEnv*, jclass)
{
    const Tr::TrayIconSupportHold hold;
    Tr::TrayIconSupport* support = hold.get();
    return jniHelpToJBoolean(support ? support->getTrayIcon().isVisible() : 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_nDisplayTrayBalloon(JNIEnv* env, jclass, jstring text)
{
    const VString given = jniHelpGetString(env, text);
    const Tr::TrayIconSupportHold hold;
    if (Tr::TrayIconSupport* support = hold.get())
        support->displayBalloonText(given);
}

// The keystroke options that hold while the front end's own window is active, and whether it is.
JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setSuppressKeyOutWhenActive(JNIEnv*, jclass, jint flag)
{
    Tr::SetSuppressKeyOutWhenActive(flag);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setSuppressKeyInWhenActive(JNIEnv*, jclass, jint flag)
{
    Tr::SetSuppressKeyInWhenActive(flag);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setApplicationActive(JNIEnv*, jclass, jint flag)
{
    Tr::SetApplicationActiveKeys(flag);
}

}  // extern "C"
