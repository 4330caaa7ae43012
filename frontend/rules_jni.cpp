// Natives of com.vesk.qx.jni.RulesJNI: the rule editor's bridge to the rules of one translator:
// counting and showing rules, adding empty ones, replacing all rules by parsed source text,
// parsing one line into a rule, and filling a Java rule object through its callback methods.
// The engine runs a translator's rules on its threads under the project's structure lock held
// for reading; every change here holds that lock for writing and every read holds it for
// reading. Java is called back only after the lock is released (on a copy of the rule), since
// a callback may itself call a native that edits the project.
#include "com_vesk_qx_jni_RulesJNI.h"
#include "jni_native_bodies.h"  // every native's body is called through its entry point

#include "frontend/jni_help.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"

using Tr::TTransMsg;
using Tr::TTransStepMath;
using Tr::TTransStepMathEntry;
using Tr::TVarOrNumber;
using Vesk::VString;
using Vesk::VStringList;

namespace {

// The most rules one translator can hold: the project file writes the count in four
// hexadecimal digits. parseLine refuses an index at or past it, rather than appending empty
// rules up to an index the front end got wrong (a billion of them would exhaust memory).
constexpr int kRulesJniMaxRules = 0xFFFF;

// read(rule) on the rule at the index under the lock for reading; absent without it.
template <typename R, typename Read>
R rulesJniReadRule(int preset, int translator, int index, R absent, Read read) {
    R result = absent;
    Tr::jniReadTranslator(preset, translator, [&](TTransMsg& msg) {
        TTransStepMath* rules = msg.GetStepMath();
        if (TTransStepMathEntry* rule = rules ? rules->GetEntry(index) : nullptr)
            result = read(*rule);
    });
    return result;
}

// edit(rules) on the translator's rule list (attached first when it has none) under the lock
// for writing; false without the translator.
template <typename Edit>
bool rulesJniEdit(int preset, int translator, Edit edit) {
    return Tr::jniWriteTranslator(preset, translator, [&](TTransMsg& msg) {
        if (!msg.GetStepMath()) {
            const TTransStepMath empty;
            msg.SetStepMath(&empty);
        }
        edit(*msg.GetStepMath());
    });
}

// Calls the void method of the object; false when it cannot be found or it threw.
template <typename... Args>
bool rulesJniCall(JNIEnv* env, jobject object, jclass cls, const char* name, const char* signature, Args... args) {
    jmethodID method = jniHelpGetMethodID(env, cls, name, signature);
    if (!method)
        return false;
    env->CallVoidMethod(object, method, args...);
    return !env->ExceptionCheck();
}

bool rulesJniCallTriple(JNIEnv* env, jobject object, jclass cls, const char* name, const TVarOrNumber& a,
                        const TVarOrNumber& b, const TVarOrNumber& c) {
    return rulesJniCall(env, object, cls, name, "(ZIZIZI)V", jniHelpToJBoolean(a.isVar()),
                        static_cast<jint>(a.getNumberOrVarIndex()), jniHelpToJBoolean(b.isVar()),
                        static_cast<jint>(b.getNumberOrVarIndex()), jniHelpToJBoolean(c.isVar()),
                        static_cast<jint>(c.getNumberOrVarIndex()));
}

bool rulesJniFillLabel(JNIEnv* env, jobject object, jclass cls, const TTransStepMathEntry& rule) {
    jstring label = jniHelpGetJString(env, rule.GetText());
    jstring error = label ? jniHelpGetJString(env, rule.GetErrorText()) : nullptr;
    const bool called = error && rulesJniCall(env, object, cls, "callbackSetLabel",
                                              "(Ljava/lang/String;Ljava/lang/String;)V", label, error);
    if (error)
        env->DeleteLocalRef(error);
    if (label)
        env->DeleteLocalRef(label);
    return called;
}

}  // namespace

// Fills the Java object from the rule through its callbacks, in the order operation, operands
// or label, comparator, comparands. False, with the rest left out, when a method is missing
// (its lookup failure stays pending) or a callback threw.
bool rules_jni_populateRuleObject(JNIEnv* env, jobject object, const TTransStepMathEntry* rule) {
    if (!rule || !object || env->ExceptionCheck())
        return false;
    jclass cls = env->GetObjectClass(object);
    if (!cls)
        return false;
    const int op = rule->GetOp();
    bool ok = rulesJniCall(env, object, cls, "callbackSetOperation", "(I)V", static_cast<jint>(op));
    if (ok && op >= Tr::smAssign && op <= Tr::smShr)
        ok = rulesJniCallTriple(env, object, cls, "callbackSetOperands", rule->GetOperand(0), rule->GetOperand(1),
                                rule->GetOperand(2));
    else if (ok && op >= Tr::smGoto && op <= Tr::smLog)
        ok = rulesJniFillLabel(env, object, cls, *rule);
    if (ok)
        ok = rulesJniCall(env, object, cls, "callbackSetComparator", "(I)V", static_cast<jint>(rule->GetComp()));
    if (ok && rule->GetComp() != Tr::scNone)
        ok = rulesJniCallTriple(env, object, cls, "callbackSetComparands", rule->GetComparand(0), rule->GetComparand(1),
                                rule->GetComparand(2));
    env->DeleteLocalRef(cls);
    return ok;
}

extern "C" {

JNIEXPORT jint JNICALL Java_com_vesk_qx_jni_RulesJNI_getRuleCount(JNIEnv*, jclass, jint preset, jint translator) {
    int count = 0;
    Tr::jniReadTranslator(preset, translator, [&](TTransMsg& msg) {
        if (TTransStepMath* rules = msg.GetStepMath())
            count = rules->GetCount();
    });
    return count;
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_RulesJNI_getRuleDisplayText(JNIEnv* env, jclass, jint preset,
                                                                          jint translator, jint rule) {
    VString text;
    if (!rulesJniReadRule(preset, translator, rule, false, [&](const TTransStepMathEntry& entry) {
            text = entry.GetDisplayText();
            return true;
        }))
        return nullptr;
    return jniHelpGetJString(env, text);
}

JNIEXPORT jstring JNICALL Java_com_vesk_qx_jni_RulesJNI_getRuleErrorText(JNIEnv* env, jclass, jint preset,
                                                                        jint translator, jint rule) {
    VString text;
    if (!rulesJniReadRule(preset, translator, rule, false, [&](const TTransStepMathEntry& entry) {
            text = entry.GetErrorText();
            return true;
        }))
        return nullptr;
    return jniHelpGetJString(env, text);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_RulesJNI_isErronous(JNIEnv*, jclass, jint preset, jint translator,
                                                                   jint rule) {
    return jniHelpToJBoolean(rulesJniReadRule(preset, translator, rule, false, [](const TTransStepMathEntry& entry) {
        return entry.GetOp() == Tr::smError;
    }));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_RulesJNI_addRule(JNIEnv*, jclass, jint preset, jint translator,
                                                                jint index, jboolean conditional, jint operation) {
    if (static_cast<unsigned>(operation) >= static_cast<unsigned>(Tr::smOpCount))
        return JNI_FALSE;
    return jniHelpToJBoolean(rulesJniEdit(preset, translator, [&](TTransStepMath& rules) {
        auto* rule = new TTransStepMathEntry();
        rule->SetOp(operation);
        rule->SetComp(conditional ? Tr::scEqual : Tr::scNone);
        if (operation == Tr::smComment)
            rule->SetText("// ");
        rules.Add(index, rule);  // clamped to the list
    }));
}

JNIEXPORT jobjectArray JNICALL Java_com_vesk_qx_jni_RulesJNI_parseCode(JNIEnv* env, jclass, jint preset,
                                                                      jint translator, jstring code) {
    const VString source = jniHelpGetString(env, code);
    VStringList errors;
    if (!rulesJniEdit(preset, translator, [&](TTransStepMath& rules) { rules.SetCode(source, &errors); }) ||
        errors.getCount() == 0)
        return nullptr;
    return jniHelpListToJArray(env, errors);
}

JNIEXPORT void JNICALL Java_com_vesk_qx_jni_RulesJNI_parseLine(JNIEnv* env, jclass, jint preset, jint translator,
                                                              jint index, jstring line) {
    const VString text = jniHelpGetString(env, line);
    if (env->ExceptionCheck() || index < 0)
        return;
    if (index >= kRulesJniMaxRules) {
        jniHelpThrowIllegalArgumentException(
            env, VString::format("parseLine: rule index %d is beyond the %d rules a translator can hold",
                                 static_cast<int>(index), kRulesJniMaxRules));
        return;
    }
    VString error;
    bool failed = false;
    rulesJniEdit(preset, translator, [&](TTransStepMath& rules) {
        while (rules.GetCount() <= index)
            rules.Add(new TTransStepMathEntry());
        TTransStepMathEntry* rule = rules.GetEntry(index);
        if (!rule->ParseText(text)) {
            failed = true;
            error = rule->GetErrorText();
        }
    });
    if (failed)
        jniHelpThrowException(env, error);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_RulesJNI_nPopulateRule(JNIEnv* env, jclass, jobject rule, jint preset,
                                                                      jint translator, jint index) {
    TTransStepMathEntry copy;
    if (!rulesJniReadRule(preset, translator, index, false, [&](const TTransStepMathEntry& entry) {
            copy = entry;
            return true;
        }))
        return JNI_FALSE;
    return jniHelpToJBoolean(rules_jni_populateRuleObject(env, rule, &copy));
}

JNIEXPORT jboolean JNICALL Java_com_vesk_qx_jni_RulesJNI_nParseRule(JNIEnv* env, jclass, jobject rule, jstring line) {
    const TTransStepMathEntry parsed(jniHelpGetString(env, line));
    return jniHelpToJBoolean(rules_jni_populateRuleObject(env, rule, &parsed));
}

}  // extern "C"
