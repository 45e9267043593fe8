/*
 * Drives automation objects by member name through IDispatch. The call, get and put wrappers
 * differ only in the invocation kind and in what they pass on to invoke, which looks the name up,
 * builds the VARIANT arguments, makes the call and clears what it built. Failures become text on
 * the way out: an exception raised by the object is described from its EXCEPINFO, other codes from
 * the system's messages. The failure pointer is written without a null check, so callers must
 * supply one.
 */
#include "platform/win32/dispatch_win32.h"

#include <cstdio>
#include <vector>

#include "platform/win32/win32_api.h"

namespace platform::win32 {

namespace {

std::string hex(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

std::string bstr_text(BSTR value) {
    return value ? to_utf8(std::wstring(value, SysStringLen(value))) : std::string();
}

// The application's own account of a DISP_E_EXCEPTION: its description, its source and its code.
std::string exception_text(EXCEPINFO& info) {
    // A server may postpone filling in the strings; this callback has to run before they are read.
    if (info.pfnDeferredFillIn) {
        info.pfnDeferredFillIn(&info);
    }
    std::string description = bstr_text(info.bstrDescription);
    const std::string source = bstr_text(info.bstrSource);
    // The receiver of an EXCEPINFO owns its strings, so they are freed once the copies above are
    // taken.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
        description.pop_back();
    }
    if (description.empty()) {
        description = "应用程序报告了异常，未给出说明";
    }
    // A server fills in either scode or wCode. A wCode is a plain number: 1004 is shown as
    // 0x000003EC.
    const HRESULT code = info.scode != 0 ? info.scode : (info.wCode != 0 ? info.wCode : DISP_E_EXCEPTION);
    return description + "（" + (source.empty() ? std::string() : source + "，") + hex(code) + "）";
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    std::wstring text = system_message(static_cast<DWORD>(hr));
    // A wrapped Win32 error carries its system code in the low 16 bits: 0x80070005 is looked up
    // again as 5.
    if (text.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        text = system_message(HRESULT_CODE(hr));
    }
    const std::string described = text.empty() ? std::string("未知错误") : to_utf8(text);
    return described + " (" + hex(hr) + ")";
}

Arg Arg::text(std::wstring value) {
    Arg a;
    a.type_ = VT_BSTR;
    a.text_ = std::move(value);
    return a;
}

Arg Arg::boolean(bool value) {
    Arg a;
    a.type_ = VT_BOOL;
    a.boolean_ = value;
    return a;
}

Arg Arg::integer(long value) {
    Arg a;
    a.type_ = VT_I4;
    a.integer_ = value;
    return a;
}

VARIANT Arg::make() const {
    VARIANT v;
    VariantInit(&v);
    switch (type_) {
        case VT_BSTR:
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
            break;
        case VT_BOOL:
            v.vt = VT_BOOL;
            // VARIANT_TRUE is -1, not 1, so the bool cannot be assigned directly.
            v.boolVal = boolean_ ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_I4:
            v.vt = VT_I4;
            v.lVal = integer_;
            break;
        default:
            break;
    }
    return v;
}

Dispatch& Dispatch::operator=(Dispatch&& other) noexcept {
    // Without this test, self-assignment would release the reference and then keep a null pointer.
    if (this != &other) {
        reset();
        p_ = other.p_;
        other.p_ = nullptr;
    }
    return *this;
}

void Dispatch::reset() {
    if (p_) {
        p_->Release();
        p_ = nullptr;
    }
}

bool Dispatch::call(const wchar_t* name, std::initializer_list<Arg> args, Dispatch* result,
                    std::string* failure) const {
    return invoke(name, DISPATCH_METHOD, args, result, failure);
}

bool Dispatch::get(const wchar_t* name, Dispatch* result, std::string* failure) const {
    return invoke(name, DISPATCH_PROPERTYGET, {}, result, failure);
}

bool Dispatch::put(const wchar_t* name, const Arg& value, std::string* failure) const {
    return invoke(name, DISPATCH_PROPERTYPUT, {value}, nullptr, failure);
}

bool Dispatch::invoke(const wchar_t* name, WORD kind, std::initializer_list<Arg> args, Dispatch* result,
                      std::string* failure) const {
    const std::string member = to_utf8(name);
    if (!p_) {
        *failure = member + " 调用失败：没有可调用的对象";
        return false;
    }
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        *failure = "找不到成员 " + member + "（" + hresult_text(hr) + "）";
        return false;
    }

    // Invoke takes the positional arguments last one first.
    std::vector<VARIANT> values(args.size());
    // Filled from the back: of three arguments, the first lands in values[2] and the last in
    // values[0].
    size_t slot = args.size();
    for (const Arg& arg : args) {
        values[--slot] = arg.make();
    }
    // A property put must pass its new value as a named argument with this id.
    DISPID named_put = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = values.empty() ? nullptr : values.data();
    params.cArgs = static_cast<UINT>(values.size());
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named_put;
        params.cNamedArgs = 1;
    }
    VARIANT out;
    VariantInit(&out);
    EXCEPINFO info{};
    UINT bad_arg = static_cast<UINT>(-1);  // left alone by servers that do not say
    hr = p_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params,
                    kind == DISPATCH_PROPERTYPUT ? nullptr : &out, &info, &bad_arg);
    // Cleared before the result is examined, so success and failure both free the argument
    // strings.
    for (VARIANT& v : values) {
        VariantClear(&v);
    }
    if (FAILED(hr)) {
        VariantClear(&out);
        std::string detail;
        if (hr == DISP_E_EXCEPTION) {
            detail = exception_text(info);
        } else {
            detail = hresult_text(hr);
            if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && bad_arg < values.size()) {
                // bad_arg indexes the reversed array: with three arguments, index 2 is reported as
                // argument 1.
                detail += "，第 " + std::to_string(values.size() - bad_arg) + " 个参数";
            }
        }
        *failure = member + " 调用失败：" + detail;
        return false;
    }
    if (!result) {
        // The caller wants no result, so whatever came back is released, an object included.
        VariantClear(&out);
        return true;
    }
    if (out.vt != VT_DISPATCH || !out.pdispVal) {
        // Read first, because VariantClear resets vt to VT_EMPTY.
        const unsigned type = out.vt;
        VariantClear(&out);
        *failure = member + " 调用失败：应返回对象，却返回了类型 " + std::to_string(type) + " 的值";
        return false;
    }
    *result = Dispatch(out.pdispVal);  // takes over the reference the call handed us
    // Here out is not cleared: that would release the reference result now owns.
    return true;
}

}  // namespace platform::win32
