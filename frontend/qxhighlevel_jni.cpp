// Natives of com.vesk.qx.jni.QXHighLevel that carry the front end through the engine's life:
// creation, command line, single-instance check, settings file, initialisation, start and
// teardown. Each converts its arguments, calls the master or the facade, and converts the
// result; nInit alone throws a Java exception.
#include "com_vesk_qx_jni_QXHighLevel.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "engine/QXMaster.h"
#include "frontend/jni_help.h"
#include "frontend/qx_highlevel.h"
#include "frontend/trayicon_support.h"
#include "system/Utils.h"
#include "system/exception.h"
#include "system/vfile.h"

using Tr::GetQXMaster;
using Tr::getQXHighLevel;
using Tr::QXHighLevel;
using Tr::TQXMaster;
using Vesk::VString;
using Vesk::VStringList;

namespace {

// Switches of the Java launcher, not of the application.
bool isLauncherSwitch(const VString& arg) {
    for (const char* name : {"/minimize", "-minimize", "/maximize", "-maximize", "-javadebug", "/javadebug"}) {
        if (arg.equalsIgnoreCase(name))
            return true;
    }
    return false;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_nCreate(JNIEnv* env, jclass, jstring applicationPath) {
    const VString path = jniHelpGetString(env, applicationPath);
    if (path.isNotEmpty())
        Vesk::setCurrentApplicationPath(path);
    if (!getQXHighLevel())
        return;
    if (TQXMaster* master = GetQXMaster()) {
        master->setDefaultLogFilename();
        master->Create();
    }
}

// The first half of delete under a plain name: the tray icon goes, the master stays.
JNIEXPORT void QXHighLevel_deleteTrayIcon() {
    Tr::deleteTrayIconSupport();
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_delete(JNIEnv*, jclass) {
    // Alone: no native of another Java thread is in progress or begins meanwhile.
    Tr::JniCall::runAlone([] {
        // The tray icon, once there is one, is removed here before the master goes.
        QXHighLevel_deleteTrayIcon();
        // The facade outlives the master (the shutdown registry deletes it afterwards), but it
        // lets go of the master first: its event queue hands the model's error slot back while
        // the master still exists, and the single-instance listener thread is done with the
        // master.
        QXHighLevel::freeMaster();
    });
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_QXHighLevel_nInit(JNIEnv* env, jclass) {
    QXHighLevel* facade = getQXHighLevel();
    if (!facade)
        return QXHighLevel::stFailed;
    try {
        return facade->init();
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return QXHighLevel::stFailed;
    }
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setCommandLineArgs(JNIEnv* env, jclass, jobjectArray arguments) {
    VStringList given;
    jniHelpJArrayToList(env, arguments, given);
    VStringList kept;
    for (int i = 0; i < given.getCount(); ++i) {
        if (!isLauncherSwitch(given[i]))
            kept.add(given[i]);
    }
    if (TQXMaster* master = GetQXMaster())
        master->setCommandLineArgs(kept);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_hasCloseParam(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->HasCloseParam() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_hasNoShowParam(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->HasNoShowParam() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isDebugOutputEnabled(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->isDebug() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isVerboseOutputEnabled(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->isVerbose() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_shouldStopBecauseOtherInstanceIsRunning(JNIEnv*, jclass) {
    QXHighLevel* facade = getQXHighLevel();
    return jniHelpToJBoolean(facade ? facade->shouldStopBecauseOtherInstanceIsRunning() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_disableOneInstance(JNIEnv*, jclass) {
    return jniHelpToJBoolean(Tr::VSingleInstance::disable());
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_isDebugBuild(JNIEnv*, jclass) {
    return JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_setVersion(JNIEnv* env, jclass, jstring version) {
    const VString text = jniHelpGetString(env, version);
    if (QXHighLevel* facade = getQXHighLevel())
        facade->setVersion(text);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_parseCommandLineArgs(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    // Parsed once: after the settings were loaded or the master started, a second parse would
    // apply the same command line twice.
    if (master && master->getState() <= TQXMaster::stInitialised)
        master->ParseCommandlineArgs();
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_hasCommandLineParam(JNIEnv* env, jclass, jstring optionName) {
    const VString name = jniHelpGetString(env, optionName);
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->hasCommandLineParam(name, 1) : 0);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getProjectFilenameToLoad(JNIEnv* env, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpGetJString(env, master ? master->GetProjectFilenameToLoad() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getSettingsFilenameForReading(JNIEnv* env, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpGetJString(env, master ? master->GetSettingsFilenameForReading() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getSettingsFilenameForWriting(JNIEnv* env, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpGetJString(env, master ? master->GetSettingsFilenameForWriting() : VString());
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_QXHighLevel_getDefaultSettingsDir(JNIEnv* env, jclass) {
    VString folder = Vesk::getSettingsFilenameImpl(0, "temp.tmp", 0).extractFileDir();
    while (folder.length() > 1 && folder[folder.length() - 1] == '/')
        folder.setLength(folder.length() - 1);
    Vesk::ForceDirectories(folder);  // the name is returned even when this fails
    return jniHelpGetJString(env, folder);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_loadSettingsFile(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->LoadSettingsIniFile() : 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_parseSettings(JNIEnv*, jclass) {
    TQXMaster* master = GetQXMaster();
    if (!master)
        return JNI_FALSE;
    master->LoadSettings();
    return jniHelpToJBoolean(master->getState() >= TQXMaster::stSettingsLoaded);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_QXHighLevel_saveSettings(JNIEnv*, jclass, jboolean withBackups) {
    TQXMaster* master = GetQXMaster();
    return jniHelpToJBoolean(master ? master->SaveSettings(jniHelpFromJBoolean(withBackups)) : 0);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_importSettings(JNIEnv* env, jclass, jstring fileName) {
    const VString file = jniHelpGetString(env, fileName);
    if (TQXMaster* master = GetQXMaster())
        master->ImportSettings(file);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_exportSettings(JNIEnv* env, jclass, jstring fileName) {
    const VString file = jniHelpGetString(env, fileName);
    if (TQXMaster* master = GetQXMaster())
        master->ExportSettings(file);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_QXHighLevel_start(JNIEnv*, jclass) {
    if (TQXMaster* master = GetQXMaster())
        master->Start();
}

}  // extern "C"
