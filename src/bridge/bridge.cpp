// Java exceptions, the error texts they carry, and Java field access.
#include "bridge/bridge.h"

#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "bridge/port_object.h"

#include <cstdio>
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

// strerror speaks the process's language, and the JVM sets the process's
// locale from the user's environment; Java programs and log readers match the
// English texts. strerrordesc_np gives those from a constant table, without
// the buffer that makes strerror unsafe across threads.
const char* error_text(int error)
{
    if (const char* text = strerrordesc_np(error))
        return text;
    thread_local char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", error);
    return unknown;
}

void throw_java_exception(JNIEnv* env, const char* exc, const char* foo, const char* msg)
{
    raise_java_exception(env, exc, std::string(msg) + " in " + foo);
}

void throw_io_exception(JNIEnv* env, const char* operation, int error)
{
    throw_java_exception(env, "java/io/IOException", operation, error_text(error));
}
