// Slices of Java byte arrays, as the reads and writes take them: the check
// of their bounds, and a bounded native window onto them.
#ifndef VELK_BRIDGE_JAVA_ARRAYS_H
#define VELK_BRIDGE_JAVA_ARRAYS_H

#include <jni.h>

// True when elements [offset, offset + length) lie inside `array`; otherwise
// raises NullPointerException (no array) or ArrayIndexOutOfBoundsException
// for `operation`, before the port is touched.
bool array_slice_fits(JNIEnv* env, jbyteArray array, jint offset, jint length, const char* operation);

// A slice of a Java byte array seen through a bounded native buffer. Bytes
// move between the two by region copies, a chunk at a time, so a transfer
// costs what it moves whatever the size of the array, and the rest of the
// array stays as other Java threads store it. Small enough for the stack of
// any Java thread; a transfer of a larger slice goes chunk by chunk.
class ByteArraySlice {
public:
    static constexpr jint CHUNK = 16384;

    ByteArraySlice(JNIEnv* env, jbyteArray array, jint offset, jint length)
        : env_(env), array_(array), offset_(offset), length_(length) {}
    ByteArraySlice(const ByteArraySlice&) = delete;
    ByteArraySlice& operator=(const ByteArraySlice&) = delete;
    jint length() const { return length_; }
    // The most bytes one chunk holds from slice position `at` on.
    jint chunk_at(jint at) const { return length_ - at < CHUNK ? length_ - at : CHUNK; }
    jbyte* buffer() { return buffer_; }
    // Fills the buffer with `count` bytes of the slice from position `at` on.
    jbyte* load(jint at, jint count)
    {
        env_->GetByteArrayRegion(array_, offset_ + at, count, buffer_);
        return buffer_;
    }
    // Stores the first `count` bytes of the buffer (or of `from`) into the slice at `at`.
    void store(jint at, jint count) { store(at, count, buffer_); }
    void store(jint at, jint count, const jbyte* from) { env_->SetByteArrayRegion(array_, offset_ + at, count, from); }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jint offset_;
    jint length_;
    jbyte buffer_[CHUNK];
};

#endif
