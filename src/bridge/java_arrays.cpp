// The bounds check of the Java array slices that reads and writes take.
#include "bridge/java_arrays.h"

#include "bridge/bridge.h"
#include "bridge/exact_texts.h"

bool array_slice_fits(JNIEnv* env, jbyteArray array, jint offset, jint length, const char* operation)
{
    if (!array) {
        throw_java_exception(env, "java/lang/NullPointerException", operation, "No array");
        return false;
    }
    if (length < 0) {
        throw_java_exception(env, "java/lang/ArrayIndexOutOfBoundsException", operation, TEXT_INVALID_LENGTH);
        return false;
    }
    // In 64 bits: offset + length may exceed the range of jint.
    jlong end = static_cast<jlong>(offset) + length;
    if (offset < 0 || end > env->GetArrayLength(array)) {
        throw_java_exception(env, "java/lang/ArrayIndexOutOfBoundsException", operation, "Invalid offset or length");
        return false;
    }
    return true;
}
