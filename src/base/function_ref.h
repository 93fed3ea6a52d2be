// A callable passed down to a function that calls it before returning, by
// reference: nothing is copied or allocated, so no C++ exception can come of
// it (none may cross the JNI boundary), whatever the callable captures.
#ifndef VELK_BASE_FUNCTION_REF_H
#define VELK_BASE_FUNCTION_REF_H

#include <type_traits>

template <typename Signature>
class FunctionRef;

template <typename Result, typename... Args>
class FunctionRef<Result(Args...)> {
public:
    // The callable must outlive every call made through this reference.
    template <typename Callable,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, FunctionRef>>>
    FunctionRef(Callable&& callable)
        : callable_(const_cast<void*>(static_cast<const void*>(&callable))),
          call_([](void* callable, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable>*>(callable))(args...);
          })
    {
    }

    Result operator()(Args... args) const { return call_(callable_, args...); }

private:
    void* callable_;
    Result (*call_)(void* callable, Args... args);
};

#endif
