// The fields of the Java port object. A GetFieldID is a search by name in
// the VM, several times the cost of the field access itself, and every
// native call reads "fd"; so the IDs are kept, per class, from their first
// look-up on.
#include "bridge/port_object.h"

#include "base/thread_safety.h"
#include "base/trace.h"
#include "bridge/exact_texts.h"

#include <atomic>

namespace {

struct field_spec {
    const char* name;
    const char* signature;
};

// In the order of PortField.
constexpr field_spec FIELD_SPECS[] = {
    {"fd", "I"},    {"pid", "I"},      {"timeout", "I"},  {"eis", "I"},    {"MonitorThreadLock", "Z"},
    {"speed", "I"}, {"dataBits", "I"}, {"stopBits", "I"}, {"parity", "I"},
};
constexpr int FIELD_COUNT = sizeof FIELD_SPECS / sizeof FIELD_SPECS[0];

}  // namespace

// A class the library met, by a weak reference, so that it can still be
// unloaded (a class loaded later is never the same object), and the IDs of
// its fields found so far: null where none was looked up yet, and where the
// class lacks the field.
struct known_class {
    jweak klass = nullptr;
    std::atomic<jfieldID> ids[FIELD_COUNT] = {};
};

namespace {

// Classes are added and never taken out while the library is loaded, so a
// record a thread holds stays valid. A program has its port class and
// perhaps a few subclasses of it; past this many classes, the fields of the
// others are looked up at every use.
constexpr int KNOWN_CLASS_LIMIT = 8;
known_class known_classes[KNOWN_CLASS_LIMIT];
// The records readers may use, published by its release store once filled:
// readers take no lock.
std::atomic<int> known_class_count {0};
// Serialises the writers of known_classes and known_class_count; held for no
// JNI call. Two threads that meet a new class at once may both add it:
// either record serves.
Mutex adding_class;

known_class* find_known(JNIEnv* env, jclass jclazz)
{
    int count = known_class_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (env->IsSameObject(known_classes[i].klass, jclazz))
            return &known_classes[i];
    return nullptr;
}

// The next free record, filled with klass and published; null when all are taken.
known_class* publish_known(jweak klass) REQUIRES(adding_class)
{
    int count = known_class_count.load(std::memory_order_relaxed);
    if (count == KNOWN_CLASS_LIMIT)
        return nullptr;
    known_classes[count].klass = klass;
    known_class_count.store(count + 1, std::memory_order_release);
    return &known_classes[count];
}

known_class* add_known(JNIEnv* env, jclass jclazz)
{
    if (known_class_count.load(std::memory_order_acquire) == KNOWN_CLASS_LIMIT)
        return nullptr;
    jweak klass = env->NewWeakGlobalRef(jclazz);
    if (!klass) {
        env->ExceptionClear();  // out of memory: its fields are looked up at every use
        return nullptr;
    }
    known_class* known;
    {
        Hold hold(adding_class);
        known = publish_known(klass);
    }
    if (!known)
        env->DeleteWeakGlobalRef(klass);
    return known;
}

// Empties the records, answering the class references they held.
int unpublish_known(jweak* forgotten) REQUIRES(adding_class)
{
    int count = known_class_count.load(std::memory_order_relaxed);
    known_class_count.store(0, std::memory_order_release);
    for (int i = 0; i < count; ++i) {
        forgotten[i] = known_classes[i].klass;
        known_classes[i].klass = nullptr;
        for (std::atomic<jfieldID>& id : known_classes[i].ids)
            id.store(nullptr, std::memory_order_relaxed);
    }
    return count;
}

// The look-up error of a field the class lacks: the VM prints it, and the
// call goes on without that field.
jfieldID look_up(JNIEnv* env, jclass jclazz, const char* name, const char* signature)
{
    jfieldID field = env->GetFieldID(jclazz, name, signature);
    if (!field) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    return field;
}

}  // namespace

PortObject::~PortObject()
{
    if (jclazz_)
        env_->DeleteLocalRef(jclazz_);
}

jfieldID PortObject::field(PortField which)
{
    if (!jclazz_) {
        jclazz_ = env_->GetObjectClass(jobj_);
        known_ = find_known(env_, jclazz_);
    }
    int index = static_cast<int>(which);
    if (known_)
        if (jfieldID id = known_->ids[index].load(std::memory_order_acquire))
            return id;
    jfieldID id = look_up(env_, jclazz_, FIELD_SPECS[index].name, FIELD_SPECS[index].signature);
    if (id && !known_)
        known_ = add_known(env_, jclazz_);
    if (id && known_)
        known_->ids[index].store(id, std::memory_order_release);
    return id;
}

int PortObject::int_field(PortField which)
{
    jfieldID id = field(which);
    return id ? env_->GetIntField(jobj_, id) : 0;
}

int PortObject::descriptor()
{
    jfieldID id = field(PortField::fd);
    if (!id)
        return 0;
    int fd = env_->GetIntField(jobj_, id);
    if (fd == 0)
        report_error(TEXT_INVALID_FD);
    return fd;
}

int port_fd_field(JNIEnv* env, jobject jobj)
{
    return PortObject(env, jobj).descriptor();
}

jint monitor_handle_field(JNIEnv* env, jobject jobj)
{
    return PortObject(env, jobj).int_field(PortField::eis);
}

void set_monitor_handle_field(JNIEnv* env, jobject jobj, jint handle)
{
    if (jfieldID field = PortObject(env, jobj).field(PortField::eis))
        env->SetIntField(jobj, field, handle);
}

void release_monitor_thread_lock(JNIEnv* env, jobject jobj)
{
    if (jfieldID field = PortObject(env, jobj).field(PortField::monitor_thread_lock))
        env->SetBooleanField(jobj, field, JNI_FALSE);
}

// No native method of the library runs any more when it is unloaded.
void forget_port_classes(JNIEnv* env)
{
    jweak forgotten[KNOWN_CLASS_LIMIT];
    int count;
    {
        Hold hold(adding_class);
        count = unpublish_known(forgotten);
    }
    for (int i = 0; i < count; ++i)
        env->DeleteWeakGlobalRef(forgotten[i]);
}
