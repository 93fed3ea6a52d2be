// The function table of the fake JNI environment (fake_jni.h). Only the
// functions the library calls are filled in; any other would crash the test.
#include "fake_jni.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

// What a jclass points to in this environment. There is one object per name, so equal names give
// equal pointers.
struct FakeClass {
    std::string name;
};

struct FakeString {
    std::string utf;
};

// What a jbyteArray points to. The vector holds the array's real contents; native code gets at
// them through copies.
struct FakeArray {
    std::vector<jbyte> bytes;
};

const char PORT_CLASS[] = "kvo/io/VELKPort";

struct FieldSpec {
    const char* name;
    const char* signature;
};

// jfieldID n + 1 names FIELDS[n].
constexpr FieldSpec FIELDS[] = {
    {"fd", "I"},       {"pid", "I"},      {"eis", "I"},      {"timeout", "I"},           {"speed", "I"},
    {"dataBits", "I"}, {"stopBits", "I"}, {"parity", "I"},   {"MonitorThreadLock", "Z"},
};

// An opaque nonzero id, because a null jmethodID would mean that the lookup failed.
jmethodID const SEND_EVENT = reinterpret_cast<jmethodID>(1);

// Guard bytes behind the array elements handed out, checked at release: a
// write past the end of a Java array shows up as a changed guard.
constexpr size_t GUARD_BYTES = 64;
constexpr unsigned char GUARD = 0xA5;

// Guards lookups and insertions in the three containers below. The objects inside are used without
// it, which works because adding further ones does not move them.
std::mutex objects_lock;
std::map<std::string, FakeClass*>& classes()
{
    // Never destroyed: classes live as long as the process, and LeakSanitizer
    // would report them once a destroyed map no longer pointed at them.
    static auto* all = new std::map<std::string, FakeClass*>;
    return *all;
}
// A deque, because push_back leaves existing elements where they are. The jstring handles are raw
// addresses of elements, and a growing vector would invalidate them.
std::deque<FakeString>& strings()
{
    static std::deque<FakeString> all;
    return all;
}
std::deque<FakeArray>& arrays()
{
    static std::deque<FakeArray> all;
    return all;
}

// These tallies are shared by all threads and environments, hence atomics. They are never reset,
// so a test that wants its own share must compare values from before and after.
std::atomic<long> utf_chars_out{0};
std::atomic<long> array_elements_out{0};
std::atomic<long> calls_with_pending{0};
std::atomic<const char*> first_call_with_pending{nullptr};

// Finds or creates the class in one map access: operator[] inserts a null pointer for a new name,
// and the reference lets the new object be stored straight in that slot.
FakeClass* class_named(const std::string& name)
{
    std::lock_guard<std::mutex> hold(objects_lock);
    FakeClass*& cls = classes()[name];
    if (!cls)
        cls = new FakeClass{name};
    return cls;
}

// The inverse of FakePort::ref(): a port's jobject is simply the address of its FakePort.
FakePort* port(jobject obj)
{
    return reinterpret_cast<FakePort*>(obj);
}

FakeArray* array(jarray a)
{
    return reinterpret_cast<FakeArray*>(a);
}

// Maps an id from GetFieldID to the member it names. The cases must follow the order of FIELDS, id
// 1 being its first entry; id 9 is the boolean field and therefore aborts here.
std::atomic<jint>* int_field(FakePort* p, jfieldID id)
{
    switch (reinterpret_cast<intptr_t>(id)) {
    case 1: return &p->fd;
    case 2: return &p->pid;
    case 3: return &p->eis;
    case 4: return &p->timeout;
    case 5: return &p->speed;
    case 6: return &p->dataBits;
    case 7: return &p->stopBits;
    case 8: return &p->parity;
    default: std::abort();  // not an int field: a JVM would crash as well
    }
}

FakeEnv* fake(JNIEnv* env)
{
    return FakeEnv::of(env);
}

// The object is not looked at, since ports are the objects whose class is asked for. The class
// itself is shared, but each call counts one local reference that the caller has to give back.
jclass JNICALL GetObjectClass(JNIEnv* env, jobject)
{
    fake(env)->checkNothingPending("GetObjectClass");
    fake(env)->addLocalRef();
    return reinterpret_cast<jclass>(class_named(PORT_CLASS));
}

// Any name with a slash is found, and its class is created on first request. On failure no local
// reference is counted, as there is nothing to delete.
jclass JNICALL FindClass(JNIEnv* env, const char* name)
{
    fake(env)->checkNothingPending("FindClass");
    // A class name is a package path; a bare name is never found.
    if (!std::strchr(name, '/')) {
        fake(env)->raise("java/lang/NoClassDefFoundError", name);
        return nullptr;
    }
    fake(env)->addLocalRef();
    return reinterpret_cast<jclass>(class_named(name));
}

// Only the count changes; the object stays alive. Null is accepted and leaves the count alone.
void JNICALL DeleteLocalRef(JNIEnv* env, jobject obj)
{
    if (obj)
        fake(env)->dropLocalRef();
}

// The exception is kept as class name and message only, with no throwable object behind it. A null
// message becomes an empty one.
jint JNICALL ThrowNew(JNIEnv* env, jclass clazz, const char* message)
{
    fake(env)->checkNothingPending("ThrowNew");
    fake(env)->raise(reinterpret_cast<FakeClass*>(clazz)->name, message ? message : "");
    return 0;
}

// Returns the class object of the pending exception in place of a throwable, enough for a null
// test. Like the other exception functions it makes no pending check, because JNI allows these
// calls while an exception is pending.
jthrowable JNICALL ExceptionOccurred(JNIEnv* env)
{
    return fake(env)->pending() ? reinterpret_cast<jthrowable>(class_named(fake(env)->pendingClass())) : nullptr;
}

void JNICALL ExceptionDescribe(JNIEnv* env)
{
    fake(env)->clearPending();  // as the VM's: printing clears it
}

void JNICALL ExceptionClear(JNIEnv* env)
{
    fake(env)->clearPending();
}

jboolean JNICALL ExceptionCheck(JNIEnv* env)
{
    return fake(env)->pending() ? JNI_TRUE : JNI_FALSE;
}

// Name and signature must both match, so asking for "fd" with "Z" raises NoSuchFieldError. The id
// is the index plus one: "fd" at index 0 gets 1, which keeps null free to mean failure.
jfieldID JNICALL GetFieldID(JNIEnv* env, jclass clazz, const char* name, const char* signature)
{
    fake(env)->checkNothingPending("GetFieldID");
    if (reinterpret_cast<FakeClass*>(clazz)->name == PORT_CLASS)
        for (size_t i = 0; i < sizeof FIELDS / sizeof FIELDS[0]; ++i)
            if (std::strcmp(FIELDS[i].name, name) == 0 && std::strcmp(FIELDS[i].signature, signature) == 0)
                return reinterpret_cast<jfieldID>(i + 1);
    fake(env)->raise("java/lang/NoSuchFieldError", name);
    return nullptr;
}

jint JNICALL GetIntField(JNIEnv* env, jobject obj, jfieldID id)
{
    fake(env)->checkNothingPending("GetIntField");
    return int_field(port(obj), id)->load();
}

void JNICALL SetIntField(JNIEnv* env, jobject obj, jfieldID id, jint value)
{
    fake(env)->checkNothingPending("SetIntField");
    int_field(port(obj), id)->store(value);
}

void JNICALL SetBooleanField(JNIEnv* env, jobject obj, jfieldID id, jboolean value)
{
    fake(env)->checkNothingPending("SetBooleanField");
    // 9 is the id of MonitorThreadLock, the ninth entry of FIELDS and the only boolean one.
    if (reinterpret_cast<intptr_t>(id) != 9)
        std::abort();
    port(obj)->monitorThreadLock.store(value);
}

jmethodID JNICALL GetMethodID(JNIEnv* env, jclass clazz, const char* name, const char* signature)
{
    fake(env)->checkNothingPending("GetMethodID");
    if (reinterpret_cast<FakeClass*>(clazz)->name == PORT_CLASS && std::strcmp(name, "sendEvent") == 0 &&
        std::strcmp(signature, "(IZ)Z") == 0)
        return SEND_EVENT;
    fake(env)->raise("java/lang/NoSuchMethodError", name);
    return nullptr;
}

// The C++ wrapper CallBooleanMethod in jni.h packs its arguments into a va_list and calls this
// entry, so the variadic entry of the table can stay unset.
jboolean JNICALL CallBooleanMethodV(JNIEnv* env, jobject obj, jmethodID method, va_list args)
{
    fake(env)->checkNothingPending("CallBooleanMethod");
    if (method != SEND_EVENT)
        std::abort();
    jint type = va_arg(args, jint);
    // A jboolean is promoted to int when passed through variadic arguments, so it has to be
    // fetched as int and narrowed afterwards.
    jboolean state = static_cast<jboolean>(va_arg(args, int));
    FakePort* p = port(obj);
    // Keeps the index inside the 12 counters. A type outside that range is not counted but is
    // still passed to onEvent.
    if (type >= 0 && type < 12)
        ++p->events[type];
    if (p->onEvent)
        p->onEvent(env, *p, type, state);
    return JNI_TRUE;
}

// Each call hands out a fresh heap copy, so a pointer that is used after its release, or never
// released, can be seen by a memory checker. The caller must return it through
// ReleaseStringUTFChars.
const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring str, jboolean* is_copy)
{
    fake(env)->checkNothingPending("GetStringUTFChars");
    if (is_copy)
        *is_copy = JNI_TRUE;
    ++utf_chars_out;
    return strdup(reinterpret_cast<FakeString*>(str)->utf.c_str());
}

// No pending check here: JNI lets native code release its resources while an exception is pending.
void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char* chars)
{
    --utf_chars_out;
    std::free(const_cast<char*>(chars));
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* utf)
{
    fake(env)->checkNothingPending("NewStringUTF");
    fake(env)->addLocalRef();
    return fake_string(utf);
}

jsize JNICALL GetArrayLength(JNIEnv* env, jarray a)
{
    fake(env)->checkNothingPending("GetArrayLength");
    return static_cast<jsize>(array(a)->bytes.size());
}

jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length)
{
    fake(env)->checkNothingPending("NewByteArray");
    fake(env)->addLocalRef();
    return fake_byte_array(static_cast<size_t>(length));
}

// Gives out a copy followed by the guard. For a 10-byte array 74 bytes are allocated, of which
// bytes 10 to 73 hold the guard value that ReleaseByteArrayElements looks for.
jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray a, jboolean* is_copy)
{
    fake(env)->checkNothingPending("GetByteArrayElements");
    if (is_copy)
        *is_copy = JNI_TRUE;
    std::vector<jbyte>& bytes = array(a)->bytes;
    auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size() + GUARD_BYTES));
    std::memcpy(copy, bytes.data(), bytes.size());
    std::memset(copy + bytes.size(), GUARD, GUARD_BYTES);
    ++array_elements_out;
    return reinterpret_cast<jbyte*>(copy);
}

// Checks the guard in every mode, then follows the JNI modes: 0 copies back and frees, JNI_COMMIT
// copies back but keeps the buffer and its count, and JNI_ABORT frees without copying, so changes
// are lost.
void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray a, jbyte* elements, jint mode)
{
    std::vector<jbyte>& bytes = array(a)->bytes;
    auto* copy = reinterpret_cast<unsigned char*>(elements);
    for (size_t i = 0; i < GUARD_BYTES; ++i)
        if (copy[bytes.size() + i] != GUARD)
            std::abort();  // the library wrote past the end of a Java array
    if (mode != JNI_ABORT)
        std::memcpy(bytes.data(), copy, bytes.size());
    if (mode != JNI_COMMIT) {
        std::free(copy);
        --array_elements_out;
    }
}

// The sum is taken in 64 bits, because start 2147483647 with length 1 would overflow a jint. For
// an 8-byte array, start 6 with length 2 fits, length 3 ends at 9 and raises, and start 8 with
// length 0 still fits.
bool region_fits(JNIEnv* env, jbyteArray a, jsize start, jsize length)
{
    jlong end = static_cast<jlong>(start) + length;
    if (start >= 0 && length >= 0 && end <= static_cast<jlong>(array(a)->bytes.size()))
        return true;
    fake(env)->raise("java/lang/ArrayIndexOutOfBoundsException", "region");
    return false;
}

// When the region does not fit, nothing is copied and into keeps its old contents, so the caller
// has to look for the pending exception.
void JNICALL GetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize length, jbyte* into)
{
    fake(env)->checkNothingPending("GetByteArrayRegion");
    if (region_fits(env, a, start, length))
        std::memcpy(into, array(a)->bytes.data() + start, static_cast<size_t>(length));
}

void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize length, const jbyte* from)
{
    fake(env)->checkNothingPending("SetByteArrayRegion");
    if (region_fits(env, a, start, length))
        std::memcpy(array(a)->bytes.data() + start, from, static_cast<size_t>(length));
}

// A port object lives as long as the test that made it: a weak reference
// is the object itself.
jweak JNICALL NewWeakGlobalRef(JNIEnv* env, jobject obj)
{
    fake(env)->checkNothingPending("NewWeakGlobalRef");
    return obj;
}

void JNICALL DeleteWeakGlobalRef(JNIEnv*, jweak) {}

// Comparing addresses is enough because every handle, weak ones included, is the object's own
// address.
jboolean JNICALL IsSameObject(JNIEnv* env, jobject a, jobject b)
{
    fake(env)->checkNothingPending("IsSameObject");
    return a == b ? JNI_TRUE : JNI_FALSE;
}

// Zeroing first leaves each entry not assigned below a null pointer instead of an indeterminate
// value. A new fake function takes effect only once it is assigned here.
JNINativeInterface_ make_table()
{
    JNINativeInterface_ table;
    std::memset(&table, 0, sizeof table);
    table.GetObjectClass = GetObjectClass;
    table.FindClass = FindClass;
    table.DeleteLocalRef = DeleteLocalRef;
    table.ThrowNew = ThrowNew;
    table.ExceptionOccurred = ExceptionOccurred;
    table.ExceptionDescribe = ExceptionDescribe;
    table.ExceptionClear = ExceptionClear;
    table.ExceptionCheck = ExceptionCheck;
    table.GetFieldID = GetFieldID;
    table.GetIntField = GetIntField;
    table.SetIntField = SetIntField;
    table.SetBooleanField = SetBooleanField;
    table.GetMethodID = GetMethodID;
    table.CallBooleanMethodV = CallBooleanMethodV;
    table.GetStringUTFChars = GetStringUTFChars;
    table.ReleaseStringUTFChars = ReleaseStringUTFChars;
    table.NewStringUTF = NewStringUTF;
    table.GetArrayLength = GetArrayLength;
    table.NewByteArray = NewByteArray;
    table.GetByteArrayElements = GetByteArrayElements;
    table.ReleaseByteArrayElements = ReleaseByteArrayElements;
    table.GetByteArrayRegion = GetByteArrayRegion;
    table.SetByteArrayRegion = SetByteArrayRegion;
    table.NewWeakGlobalRef = NewWeakGlobalRef;
    table.DeleteWeakGlobalRef = DeleteWeakGlobalRef;
    table.IsSameObject = IsSameObject;
    return table;
}

// One constant table serves all environments, so threads can share it without a lock. What differs
// per thread lives in FakeEnv.
const JNINativeInterface_ TABLE = make_table();

}  // namespace

FakeEnv::FakeEnv()
{
    // Calls on the JNIEnv go through this pointer into the table, and the functions there get back
    // to this object with FakeEnv::of.
    env_.functions = &TABLE;
}

void FakeEnv::clearPending()
{
    pending_class_.clear();
    pending_message_.clear();
}

// A second raise replaces the first. The class name must not be empty, since pending() tells an
// exception by that name alone.
void FakeEnv::raise(const std::string& cls, const std::string& message)
{
    pending_class_ = cls;
    pending_message_ = message;
}

// Records the misuse and lets the call go on, so a test can run to its end and then read the
// tally.
void FakeEnv::checkNothingPending(const char* function)
{
    if (!pending())
        return;
    ++calls_with_pending;
    const char* none = nullptr;
    // Stores the name only if the slot is still null, so the first offending call wins even when
    // several threads race. The pointer itself is kept, so function must outlive the process's
    // tallies; the callers here pass string literals.
    first_call_with_pending.compare_exchange_strong(none, function);
}

// The string stays in the deque until the process ends, whatever happens to local references. None
// is counted here; NewStringUTF adds that itself for strings made by native code.
jstring fake_string(const std::string& utf)
{
    std::lock_guard<std::mutex> hold(objects_lock);
    strings().push_back(FakeString{utf});
    return reinterpret_cast<jstring>(&strings().back());
}

jbyteArray fake_byte_array(size_t length)
{
    std::lock_guard<std::mutex> hold(objects_lock);
    // The sized vector starts out as zeros, like a new Java byte array.
    arrays().push_back(FakeArray{std::vector<jbyte>(length)});
    return reinterpret_cast<jbyteArray>(&arrays().back());
}

// Returns the array's own bytes, not a copy. Writes made through GetByteArrayElements appear here
// only after a release or commit that copies them back.
std::vector<jbyte>& fake_array_bytes(jbyteArray a)
{
    return array(a)->bytes;
}

jclass fake_port_class()
{
    return reinterpret_cast<jclass>(class_named(PORT_CLASS));
}

// The four values are loaded one after another, not as one snapshot. For figures that agree with
// each other, read them when no other thread is making JNI calls.
FakeJniTally fake_jni_tally()
{
    return {utf_chars_out.load(), array_elements_out.load(), calls_with_pending.load(),
            first_call_with_pending.load()};
}
