// The part of the Objective-C runtime's C interface that the AppKit tray uses, written from
// Apple's documentation of the runtime and of AppKit. The runtime is loaded with dlopen at start
// (tray_appkit.cpp), so the program links no Objective-C library of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace orvane::app::objc {

struct Object;
struct Selector;
struct ClassRecord;
using id = Object*;
using SEL = Selector*;
using Class = ClassRecord*;
using IMP = void (*)();
// One byte on every system we run on (bool on arm64 macOS, a signed char elsewhere); only 0
// and 1 are ever passed or compared.
using BOOL = signed char;
using NSInteger = long;
using NSUInteger = unsigned long;
using CGFloat = double;
struct NSSize {
  CGFloat width;
  CGFloat height;
};

inline constexpr BOOL NO = 0;
inline constexpr BOOL YES = 1;
inline constexpr NSInteger NSApplicationActivationPolicyAccessory = 1;
inline constexpr CGFloat NSVariableStatusItemLength = -1.0;
// The Apple event that carries a link for the application: class and id are both 'GURL'.
inline constexpr std::uint32_t kInternetEventClass = 0x4755524c;
inline constexpr std::uint32_t kAEGetURL = 0x4755524c;

// The runtime's functions, found by name in the loaded runtime. Apple's runtime sends messages
// through objc_msgSend; the GNU runtime has none and looks the method up with objc_msg_lookup.
struct Runtime {
  Class (*getClass)(const char* name) = nullptr;
  SEL (*registerName)(const char* name) = nullptr;
  Class (*allocateClassPair)(Class super, const char* name, std::size_t extra) = nullptr;
  void (*registerClassPair)(Class cls) = nullptr;
  BOOL (*addMethod)(Class cls, SEL name, IMP imp, const char* types) = nullptr;
  IMP (*replaceMethod)(Class cls, SEL name, IMP imp, const char* types) = nullptr;
  IMP msgSend = nullptr;                // Apple's runtime
  IMP (*msgLookup)(id, SEL) = nullptr;  // the GNU runtime
  void (*registerThread)() = nullptr;   // GNUstep: a thread not started by NSThread

  SEL sel(const char* name) const { return registerName(name); }
  id cls(const char* name) const { return reinterpret_cast<id>(getClass(name)); }

  // Sends `selector` with `args` to `receiver`, called through the exact function type. Neither
  // a structure nor a floating-point value is ever returned this way: x86_64 would need the
  // runtime's _stret and _fpret variants for them.
  template <class R = id, class... A>
  R send(id receiver, const char* selector, A... args) const {
    static_assert(!std::is_floating_point_v<R> && !std::is_class_v<R>,
                  "no structure or floating-point result through objc_msgSend");
    using Fn = R (*)(id, SEL, A...);
    const SEL s = sel(selector);
    const IMP imp = msgSend ? msgSend : msgLookup(receiver, s);
    return reinterpret_cast<Fn>(imp)(receiver, s, args...);
  }
};

}  // namespace orvane::app::objc
