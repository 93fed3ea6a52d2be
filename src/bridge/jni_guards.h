// Scoped owners of JNI resources, so that every path out of a native method
// releases what it took.
#ifndef VELK_JNI_GUARDS_H
#define VELK_JNI_GUARDS_H

#include <jni.h>

// A Java string's modified UTF-8 characters.
class UtfChars {
public:
    UtfChars(JNIEnv* env, jstring str)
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

// A Java byte array's elements. They are released with mode 0 (copy back and
// free), or with JNI_ABORT (free only) for elements that are only read, so
// that the copy never overwrites what other Java code stored meanwhile.
class ByteArrayElements {
public:
    ByteArrayElements(JNIEnv* env, jbyteArray array, jint release_mode = 0)
        : env_(env), array_(array), mode_(release_mode),
          bytes_(array ? env->GetByteArrayElements(array, nullptr) : nullptr) {}
    ~ByteArrayElements() { release(); }
    ByteArrayElements(const ByteArrayElements&) = delete;
    ByteArrayElements& operator=(const ByteArrayElements&) = delete;
    jbyte* get() const { return bytes_; }
    explicit operator bool() const { return bytes_ != nullptr; }
    // Copies the elements back now, for callers that must publish the bytes
    // before they look at a result.
    void release()
    {
        if (bytes_)
            env_->ReleaseByteArrayElements(array_, bytes_, mode_);
        bytes_ = nullptr;
    }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jint mode_;
    jbyte* bytes_;
};

// A local reference, deleted at the end of its scope.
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

private:
    JNIEnv* env_;
    T ref_;
};

#endif
