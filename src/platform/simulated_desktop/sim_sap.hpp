#pragma once
// SAP GUI Scripting over the desktop (desktop.hpp), shaped like the late-bound
// COM calls a client makes: the running object table with its monikers and
// their serving processes, and objects that answer IDispatch's
// GetIDsOfNames and Invoke with VARIANT arguments and results. The objects
// are the scripting engine, its connections and sessions, the elements of
// a session's windows and the collections between them, as the desktop's
// SAP model describes them (platform/simulated_desktop/sap_model.hpp).
//
// Member names are looked up ignoring ASCII case. Every call reaches the
// live model of the serving program's entry; once that program has ended,
// calls fail as with a server that has gone away.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/simulated_desktop/desktop.hpp"
#include "platform/simulated_desktop/uia.hpp"

namespace mendrel::platform::desktop {

inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = int32_t(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = int32_t(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = int32_t(0x80020006);
inline constexpr HRESULT DISP_E_EXCEPTION = int32_t(0x80020009);
inline constexpr HRESULT DISP_E_BADINDEX = int32_t(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = int32_t(0x8002000E);
inline constexpr HRESULT MK_E_UNAVAILABLE = int32_t(0x800401E3);
inline constexpr HRESULT RPC_E_SERVER_UNAVAILABLE = int32_t(0x800706BA);

using DISPID = int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr uint16_t DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4;

class DispatchObject;
using DispatchRef = std::shared_ptr<DispatchObject>;

// The VARIANT kinds the scripting calls pass; texts are UTF-8 here.
struct Variant {
    enum class Type { Empty, Bstr, I4, Bool, Dispatch } type = Type::Empty;
    std::string bstr;
    int32_t i4 = 0;
    bool boolean = false;
    DispatchRef dispatch;

    static Variant text(std::string s) { return {Type::Bstr, std::move(s), 0, false, nullptr}; }
    static Variant int32(int32_t n) { return {Type::I4, {}, n, false, nullptr}; }
    static Variant flag(bool b) { return {Type::Bool, {}, 0, b, nullptr}; }
    static Variant object(DispatchRef d) { return {Type::Dispatch, {}, 0, false, std::move(d)}; }
};

// VariantToStringAlloc, VariantToInt32, VariantToBoolean.
HRESULT variant_to_string(const Variant& v, std::string& out);
HRESULT variant_to_int32(const Variant& v, int32_t& out);
HRESULT variant_to_boolean(const Variant& v, bool& out);

class DispatchObject {
public:
    virtual ~DispatchObject() = default;
    // QueryInterface for IID_IDispatch.
    virtual HRESULT query_dispatch() const = 0;
    // GetIDsOfNames with one name.
    virtual HRESULT get_ids_of_names(std::string_view name, DISPID& out) const = 0;
    // Invoke: `args` in IDispatch order (the last parameter first); a put
    // passes its value as the one argument with the named argument
    // DISPID_PROPERTYPUT. `result` may be null.
    virtual HRESULT invoke(DISPID member, uint16_t flags, const std::vector<Variant>& args,
                           const std::vector<DISPID>& named, Variant* result) = 0;
};

// CoGetServerPID: the process that serves an object.
HRESULT co_get_server_pid(const DispatchRef& object, uint32_t& pid);

struct Moniker {
    size_t entry = 0;
};

// GetRunningObjectTable with its enumeration, display names and objects.
class RunningObjectTable {
public:
    explicit RunningObjectTable(Desktop& desktop) : desktop_(desktop) {}

    // The monikers registered now, in registration order.
    HRESULT enum_running(std::vector<Moniker>& out) const;
    HRESULT display_name(const Moniker& moniker, std::string& out) const;
    HRESULT get_object(const Moniker& moniker, DispatchRef& out) const;

private:
    Desktop& desktop_;
};

}  // namespace mendrel::platform::desktop
