// Late-bound COM automation: an owning IDispatch reference and calls by member name with positional
// arguments, as the office applications' object models are driven. Failures come back as readable
// texts (the system's description with the HRESULT, or the application's own description when it
// raised an exception), never as exceptions.
#pragma once

#include <windows.h>
// clang-format off
#include <oleauto.h>
// clang-format on

#include <initializer_list>
#include <string>

namespace platform::win32 {

// The system's description of an HRESULT with the code in hex: "无效的类字符串 (0x800401F3)".
std::string hresult_text(HRESULT hr);

// One positional argument of a late-bound call.
class Arg {
  public:
    static Arg text(std::wstring value);
    static Arg boolean(bool value);
    static Arg integer(long value);

    // A VARIANT holding a copy of the value; the caller clears it (VariantClear).
    VARIANT make() const;

  private:
    Arg() = default;
    VARTYPE type_ = VT_EMPTY;
    std::wstring text_;
    long integer_ = 0;
    bool boolean_ = false;
};

// An owning reference to an automation object.
class Dispatch {
  public:
    Dispatch() = default;
    explicit Dispatch(IDispatch* adopted) : p_(adopted) {}
    ~Dispatch() { reset(); }
    Dispatch(Dispatch&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Dispatch& operator=(Dispatch&& other) noexcept;
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    void reset();
    IDispatch* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Calls method `name` with `args` in the member's own order. When `result` is given, the call
    // must answer an object, which is stored there. False with `failure` filled when the call fails.
    bool call(const wchar_t* name, std::initializer_list<Arg> args, Dispatch* result,
              std::string* failure) const;
    // Reads property `name`, which must be an object.
    bool get(const wchar_t* name, Dispatch* result, std::string* failure) const;
    // Sets property `name` to `value`.
    bool put(const wchar_t* name, const Arg& value, std::string* failure) const;

  private:
    bool invoke(const wchar_t* name, WORD kind, std::initializer_list<Arg> args, Dispatch* result,
                std::string* failure) const;

    IDispatch* p_ = nullptr;
};

}  // namespace platform::win32
