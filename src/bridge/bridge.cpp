// Java exceptions, the error texts they carry, and Java field access.
#include "bridge/bridge.h"

#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "bridge/port_object.h"

#include <cstring>
#include <string>

int get_java_var(JNIEnv* env, jobject jobj, const char* id, const char* type)
{
    jfieldID field = port_field(env, jobj, id, type);
    if (!field)
        return 0;
    int value = env->GetIntField(jobj, field);
    if (value == 0 && std::strcmp(id, "fd") == 0)
        report_error(TEXT_INVALID_FD);
    return value;
}

// strerror shares one buffer between threads for numbers it has no text
// for; the GNU strerror_r fills the caller's, here one per thread.
const char* error_text(int error)
{
    thread_local char text[128];
    return strerror_r(error, text, sizeof text);
}

void throw_java_exception(JNIEnv* env, const char* exc, const char* foo, const char* msg)
{
    raise_java_exception(env, exc, std::string(msg) + " in " + foo);
}

void throw_io_exception(JNIEnv* env, const char* operation, int error)
{
    throw_java_exception(env, "java/io/IOException", operation, error_text(error));
}
