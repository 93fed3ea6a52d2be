// A JNI environment without a virtual machine, so that C++ tests can call the
// library's native methods from many threads (under ThreadSanitizer, which a
// JVM cannot run under). It provides port objects with the fields the
// library uses, Java strings and byte arrays, pending exceptions and the
// "sendEvent" callback, and it counts what the library takes and gives back
// (UTF chars, array elements, local references) and every JNI call made
// while an exception is pending, which a JVM under -Xcheck:jni would flag.
#ifndef VELK_TESTS_FAKE_JNI_H
#define VELK_TESTS_FAKE_JNI_H

#include <jni.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// A VELKPort object. Java int fields may be read and written by any thread
// without a data race, so here they are atomics.
struct FakePort {
    std::atomic<jint> fd{0}, pid{0}, eis{0}, timeout{-1};
    std::atomic<jint> speed{0}, dataBits{0}, stopBits{0}, parity{0};
    std::atomic<jboolean> monitorThreadLock{JNI_TRUE};
    std::atomic<long> events[12] = {};  // sendEvent calls per event type (1..11)
    // Runs inside sendEvent on the delivering thread, with its environment.
    std::function<void(JNIEnv*, FakePort&, jint type, jboolean state)> onEvent;

    jobject ref() { return reinterpret_cast<jobject>(this); }
};

// One thread's environment. Create it on the thread that uses it.
class FakeEnv {
public:
    FakeEnv();
    JNIEnv* get() { return &env_; }

    bool pending() const { return !pending_class_.empty(); }
    const std::string& pendingClass() const { return pending_class_; }
    const std::string& pendingMessage() const { return pending_message_; }
    void clearPending();
    int localRefs() const { return local_refs_; }

    // Fake VM internals, used by the function table.
    static FakeEnv* of(JNIEnv* env) { return reinterpret_cast<FakeEnv*>(env); }
    void raise(const std::string& cls, const std::string& message);
    void checkNothingPending(const char* function);
    void addLocalRef() { ++local_refs_; }
    void dropLocalRef() { --local_refs_; }

private:
    JNIEnv env_;  // first member: a JNIEnv* is a FakeEnv*
    std::string pending_class_;
    std::string pending_message_;
    int local_refs_ = 0;
};

// Java values that the tests hand to native methods.
jstring fake_string(const std::string& utf);
jbyteArray fake_byte_array(size_t length);
std::vector<jbyte>& fake_array_bytes(jbyteArray array);
jclass fake_port_class();

// Counters over all threads since the start of the process.
struct FakeJniTally {
    long utf_chars_out;       // GetStringUTFChars not yet released
    long array_elements_out;  // GetByteArrayElements not yet released
    long calls_with_pending;  // JNI calls other than the exception and release functions while pending
    const char* first_call_with_pending;  // the first such function, or null
};
FakeJniTally fake_jni_tally();

#endif
