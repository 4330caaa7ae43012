// The front end's natives for features the engine does not offer: screens (package
// com.vesk.qx.jni.screens), tablet triggers (TabletJNI, TTransTabletAction) and the OSC action.
// The screens model, the tablet controller and the OSC coding exist in the engine, but nothing
// connects them to the front end, so each native gives the fixed answer that tells the front
// end the feature is absent ("no screens", "no tablet", no handle), whatever its arguments.
// Only ScreenAction.nGetInstance looks at a translator, so that a project holding a screen
// action is told apart from one that does not.
// Threading: any Java thread; nothing here keeps state.
#include "com_vesk_qx_jni_OSCAction.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point
#include "com_vesk_qx_jni_TTransTabletAction.h"
#include "com_vesk_qx_jni_TabletJNI.h"
#include "com_vesk_qx_jni_screens_Screen.h"
#include "com_vesk_qx_jni_screens_ScreenAction.h"
#include "com_vesk_qx_jni_screens_ScreenControl.h"
#include "com_vesk_qx_jni_screens_ScreenManager.h"

#include <cstdint>

#include "base/vstringlist.h"
#include "frontend/jni_help.h"
#include "model/TrTransType.h"

namespace {

// A new empty String[]: the front end walks the result without a null check.
jobjectArray dormantEmptyArray(JNIEnv* env)
{
    return jniHelpListToJArray(env, Vesk::VStringList());
}

jstring dormantEmptyString(JNIEnv* env)
{
    return jniHelpGetJString(env, Vesk::VString());
}

}  // namespace

extern "C" {

// ---- TabletJNI ----

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TabletJNI_hasTablet(JNIEnv*, jclass) {
    return JNI_FALSE;
}

// ---- OSCAction ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_OSCAction_nInit(JNIEnv*, jclass, jint, jint, jboolean) {
    return 0;
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_OSCAction_nCreate(JNIEnv*, jclass, jint, jint, jboolean) {
    return 0;
}

// ---- TTransTabletAction ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nInit(JNIEnv*, jclass, jint, jint, jboolean) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getTabletType(JNIEnv*, jclass, jlong) {
    return -1;
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TTransTabletAction_getAllPenDataParameters(JNIEnv* env, jclass, jlong) {
    return dormantEmptyArray(env);
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_TTransTabletAction_getAllPenDataScales(JNIEnv* env, jclass, jlong) {
    return dormantEmptyArray(env);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getMappedTabletIndex(JNIEnv*, jclass, jlong) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getPenIndex(JNIEnv*, jclass, jlong) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getPenType(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetPenPosition(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getDescription(JNIEnv* env, jclass, jlong) {
    return dormantEmptyString(env);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetRegionScreenIndex(JNIEnv*, jclass, jlong) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetRegionScreenControlIndex(JNIEnv*, jclass, jlong) {
    return -1;
}

JNIEXPORT jintArray JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getPenDataParameters(JNIEnv*, jclass, jlong, jint) {
    return nullptr;
}

JNIEXPORT jintArray JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getPenDataScales(JNIEnv*, jclass, jlong, jint) {
    return nullptr;
}

JNIEXPORT jintArray JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getPenDataVariables(JNIEnv*, jclass, jlong, jint) {
    return nullptr;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1getArrayLength(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TTransTabletAction__1_1isPenIn(JNIEnv*, jclass, jlong, jint) {
    return JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nIsButtonDown(JNIEnv*, jclass, jlong, jint) {
    return JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetButtonIndex(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetExpressButtonIndex(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nIsExpressButtonDown(JNIEnv*, jclass, jlong, jint) {
    return JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetTouchRingIndex(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetTouchRingVarIndex(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetTouchStripIndex(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetTouchStripVarIndex(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_TTransTabletAction_nGetExpressButtonText(JNIEnv*, jclass, jlong, jint) {
    return nullptr;
}

// ---- screens.ScreenManager ----

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_screens_ScreenManager_hasScreens(JNIEnv*, jclass) {
    return JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenManager_nGetScreenID(JNIEnv*, jclass, jint) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenManager_nGetScreenCount(JNIEnv*, jclass) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenManager_nAdd(JNIEnv*, jclass, jstring) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenManager_nRemoveByID(JNIEnv*, jclass, jint) {
    return 0;
}

// ---- screens.Screen ----

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_Screen_nGetName(JNIEnv*, jclass, jlong) {
    return nullptr;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_Screen_nGetBackgroundImage(JNIEnv*, jclass, jlong) {
    return nullptr;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_screens_Screen_nSetBackgroundImage(JNIEnv*, jclass, jlong, jstring) {
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_Screen_nGetControlCount(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_Screen_nAddControl(JNIEnv*, jclass, jlong, jint) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_Screen_nAddControlFromXMLString(JNIEnv*, jclass, jlong, jstring) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_Screen_nDuplicateControl(JNIEnv*, jclass, jlong, jint) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_Screen_nRemoveControl(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_Screen_nMoveControl(JNIEnv*, jclass, jlong, jint, jint) {
    return 0;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_screens_Screen_nFireChangeEvent(JNIEnv*, jclass) {
}

// ---- screens.ScreenControl ----

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nGetID(JNIEnv*, jclass, jlong) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nGetType(JNIEnv*, jclass, jlong) {
    return -1;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nGetIntParam(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jdouble JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nGetDoubleParam(JNIEnv*, jclass, jlong, jint) {
    return 0.0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nGetStringParam(JNIEnv* env, jclass, jlong, jint) {
    return dormantEmptyString(env);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nToXMLString(JNIEnv* env, jclass, jlong) {
    return dormantEmptyString(env);
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nSetIntParam(JNIEnv*, jclass, jlong, jint, jint) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nSetDoubleParam(JNIEnv*, jclass, jlong, jint, jdouble) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nSetStringParam(JNIEnv*, jclass, jlong, jint, jstring) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nApplyXMLString(JNIEnv*, jclass, jlong, jstring) {
    return 0;
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_screens_ScreenControl_nFireChangeEvent(JNIEnv*, jclass) {
}

// ---- screens.ScreenAction ----

JNIEXPORT jlong JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetInstance(JNIEnv* env, jclass, jint preset,
                                                                             jint translator, jboolean incoming) {
    // With an action of another type the helper leaves its exception pending and still hands
    // the action back: Java gets the exception, and no handle to an action of the wrong kind.
    Tr::TTransAction* action = jniHelpGetAction(env, preset, translator, incoming, Tr::ttScreen);
    if (env->ExceptionCheck())
        return 0;
    return static_cast<jlong>(reinterpret_cast<intptr_t>(action));
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetType(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetControlParam(JNIEnv*, jclass, jlong, jint) {
    return 0;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetScreenName(JNIEnv* env, jclass, jlong) {
    return dormantEmptyString(env);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetWindowName(JNIEnv* env, jclass, jlong) {
    return dormantEmptyString(env);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetControlName(JNIEnv* env, jclass, jlong) {
    return dormantEmptyString(env);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetControlStrValue(JNIEnv* env, jclass, jlong) {
    return dormantEmptyString(env);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nGetControlDisplayValue(JNIEnv* env, jclass, jlong) {
    return dormantEmptyString(env);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nCreateShowTranslation(JNIEnv*, jclass, jlong) {
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nCreateHideTranslation(JNIEnv*, jclass, jlong) {
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nCreateSetControlIntValueTranslation(JNIEnv*, jclass, jlong) {
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_nCreateSetControlStrValueTranslation(JNIEnv*, jclass, jlong) {
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_screens_ScreenAction_getProjectWindowNames(JNIEnv* env, jclass) {
    return dormantEmptyArray(env);
}

}  // extern "C"
