// Scoped owners of JNI resources, so that every path out of a native method
// releases what it took: local references and a Java string's characters.
#ifndef VELK_JNI_GUARDS_H
#define VELK_JNI_GUARDS_H

#include <jni.h>

#include <string>

#include "bridge/bridge.h"

// A local reference, deleted at the end of its scope unless handed over to an
// owner that deletes it later.
template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef()
    {
        if (ref_)
            env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    T release()
    {
        T ref = ref_;
        ref_ = nullptr;
        return ref;
    }

private:
    JNIEnv* env_;
    T ref_;
};

// Tells UtfChars that a null string is no error: the string is optional, or
// the method's callers count on a plain answer for a null one (the by-name
// operations and port discovery answer as for a name that reaches no device).
struct NullIsAbsent {};
constexpr NullIsAbsent null_is_absent {};

// A Java string's modified UTF-8 characters. A method that needs the string
// names itself, and a null string raises NullPointerException
// "no <what> in <operation>"; one that takes null as absent says
// null_is_absent. Either way get() is then nullptr and nothing else may be
// done with the JNI environment but return. A string whose characters the VM
// cannot give (OutOfMemoryError pending) answers nullptr too.
class UtfChars {
public:
    UtfChars(JNIEnv* env, jstring str, const char* operation, const char* what = "device name")
        : UtfChars(env, str, null_is_absent)
    {
        if (!str)
            raise_java_exception(env, "java/lang/NullPointerException", std::string("no ") + what + " in " + operation);
    }
    UtfChars(JNIEnv* env, jstring str, NullIsAbsent)
        : env_(env), str_(str), chars_(str ? env->GetStringUTFChars(str, nullptr) : nullptr) {}
    ~UtfChars()
    {
        if (chars_)
            env_->ReleaseStringUTFChars(str_, chars_);
    }
    UtfChars(const UtfChars&) = delete;
    UtfChars& operator=(const UtfChars&) = delete;
    const char* get() const { return chars_; }
    explicit operator bool() const { return chars_ != nullptr; }

private:
    JNIEnv* env_;
    jstring str_;
    const char* chars_;
};

#endif
