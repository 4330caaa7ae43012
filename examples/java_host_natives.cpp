// The Java host's stand-ins for three front-end natives that a libqx.so may not export yet:
// naming the virtual ports (MIDI.setVirtualMidiUseShortNames), opening and starting a project
// (ProjectJNI.openProject, ProjectJNI.startProject). The host loads this library only after
// a call into libqx.so failed to link, so a library that has the natives always serves them
// itself. Each does what the library's native does, through the engine that libqx.so holds
// (this library links it; nothing of the engine is built in here).
#include "com_vesk_qx_jni_MIDI.h"
#include "com_vesk_qx_jni_ProjectJNI.h"

#include "engine/QXMaster.h"
#include "frontend/jni_help.h"
#include "system/exception.h"

extern "C" {

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_MIDI_setVirtualMidiUseShortNames(JNIEnv*, jclass, jboolean shortNames) {
    if (Tr::TQXMaster* master = Tr::GetQXMaster())
        master->setVirtualPortBaseName(shortNames ? "VQX" : "Vesk Zintra");
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_ProjectJNI_openProject(JNIEnv* env, jclass, jstring fileName, jstring text) {
    const Vesk::VString file = jniHelpGetString(env, fileName);
    const Vesk::VString unused = jniHelpGetString(env, text);
    Tr::TQXMaster* master = Tr::GetQXMaster();
    if (!master)
        return;
    try {
        master->SetProjectFilename(file, 1);
        if (!master->LoadProject(0, Vesk::VString(), 0, 0, unused))
            jniHelpThrowException(env, "Error loading project");
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
    }
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_ProjectJNI_startProject(JNIEnv*, jclass) {
    Tr::TQXMaster* master = Tr::GetQXMaster();
    return master && (master->StartProject(Vesk::VString(), 0) & 0xff) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
