// The Windows tray: a hidden window of our own owns the notification-area icon and its popup
// menu. Everything that touches them runs on the main thread; the poller only posts a message.
#include "app/tray_win32.h"

#include <shellapi.h>
#include <wincodec.h>

#include <string>
#include <system_error>

#include "app/lifecycle.h"
#include "app/status.h"
#include "app/tray.h"
#include "common/paths.h"
#include "common/win32_text.h"

namespace orvane::app {

namespace {

using win32::widen;

constexpr UINT WM_TRAY_ICON = WM_APP + 1;  // the icon's mouse events
constexpr UINT WM_REFRESH = WM_APP + 2;    // posted by the poller after each pass
constexpr UINT ICON_UID = 1;

template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

bool decode_png(const std::filesystem::path& file, IconImage& image) {
  Com<IWICImagingFactory> factory;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICBitmapSource> bgra;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(factory.out()))) ||
      FAILED(factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.out())) ||
      FAILED(decoder->GetFrame(0, frame.out())) ||
      FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, bgra.out()))) {
    return false;
  }
  UINT w = 0, h = 0;
  if (FAILED(bgra->GetSize(&w, &h)) || w == 0 || h == 0 || w > 4096 || h > 4096) return false;
  std::vector<BYTE> px(std::size_t(w) * h * 4);
  if (FAILED(bgra->CopyPixels(nullptr, w * 4, static_cast<UINT>(px.size()), px.data()))) {
    return false;
  }
  for (std::size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);  // BGRA -> RGBA
  image = IconImage{static_cast<int>(w), static_cast<int>(h), std::move(px)};
  return true;
}

// A 32-bit icon with its alpha channel; the shell scales it to the tray's size.
HICON make_icon(const IconImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* out = static_cast<BYTE*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

class Tray {
 public:
  explicit Tray(const IconImage& image) : icon_(make_icon(image)) {
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &Tray::window_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"orvane_demo";
    RegisterClassExW(&cls);
    // A top-level window that is never shown, not a message-only one: only top-level windows
    // hear the TaskbarCreated broadcast that says Explorer has (re)started.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, widen(TRAY_TITLE).c_str(),
                              WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, cls.hInstance, this);
    show_icon();
  }

  // From any thread: the main thread updates the title and the status entry.
  void refresh_from_any_thread() { PostMessageW(window_, WM_REFRESH, 0, 0); }

  // Runs the message loop until the quit entry, then takes the icon away.
  void run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    NOTIFYICONDATAW nid = base_data();
    Shell_NotifyIconW(NIM_DELETE, &nid);
  }

 private:
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window_;
    nid.uID = ICON_UID;
    return nid;
  }

  void set_tip(NOTIFYICONDATAW& nid) const {
    nid.uFlags |= NIF_TIP;
    const std::wstring tip = widen(tip_);
    wcsncpy(nid.szTip, tip.c_str(), ARRAYSIZE(nid.szTip) - 1);
  }

  // Puts the icon with the current title in the tray, or updates it when it is there. Without a
  // taskbar (Explorer not running yet) this fails, and the chat is served meanwhile; the next
  // poll or the TaskbarCreated broadcast tries again.
  void show_icon() {
    NOTIFYICONDATAW nid = base_data();
    nid.uFlags = NIF_MESSAGE | NIF_ICON;
    nid.uCallbackMessage = WM_TRAY_ICON;
    nid.hIcon = icon_;
    set_tip(nid);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) Shell_NotifyIconW(NIM_ADD, &nid);
  }

  void refresh() {
    tip_ = status_text();
    show_icon();
    if (menu_) {
      const std::wstring text = widen(tray_menu()[STATUS_ENTRY].text);
      ModifyMenuW(menu_, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, ID_STATUS, text.c_str());
      name_popup();
    }
  }

  // The open popup carries the status as its name too, for window lists and assistive tools;
  // it is redrawn so a status that changes while it is open shows at once.
  void name_popup() {
    if (!menu_) return;
    HWND popup = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM found) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(hwnd, cls, ARRAYSIZE(cls));
          if (std::wstring_view(cls) != L"#32768" || !IsWindowVisible(hwnd)) return TRUE;
          *reinterpret_cast<HWND*>(found) = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&popup));
    if (!popup) return;
    wchar_t now[128] = {};
    GetWindowTextW(popup, now, ARRAYSIZE(now));
    const std::wstring text = widen(tray_menu()[STATUS_ENTRY].text);
    if (text == now) return;
    SetWindowTextW(popup, text.c_str());
    InvalidateRect(popup, nullptr, TRUE);
  }

  void show_menu() {
    if (menu_) return;
    menu_ = build_popup(tray_menu());
    POINT at{};
    GetCursorPos(&at);
    // The popup closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(window_);
    const UINT picked =
        TrackPopupMenuEx(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu_);
    menu_ = nullptr;
    if (picked == ID_OPEN) open_site();
    if (picked == ID_QUIT) PostQuitMessage(0);
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TRAY_ICON) {
      const UINT event = LOWORD(lp);
      if (event == WM_RBUTTONUP || event == WM_LBUTTONUP || event == WM_CONTEXTMENU) show_menu();
      return 0;
    }
    if (msg == WM_REFRESH) {
      refresh();
      return 0;
    }
    if (msg == WM_ENTERIDLE && wp == MSGF_MENU) {
      name_popup();
      return 0;
    }
    if (msg == taskbar_created_ && taskbar_created_ != 0) {
      show_icon();
      return 0;
    }
    return DefWindowProcW(window_, msg, wp, lp);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<Tray*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      self->window_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
  }

  HICON icon_ = nullptr;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;  // while the popup is open
  UINT taskbar_created_ = 0;
  std::string tip_ = TRAY_TITLE;
};

}  // namespace

IconImage load_icon_image(const std::filesystem::path& dir) {
  const auto path = dir / "orvane-logo.png";
  std::error_code ec;
  IconImage image;
  if (std::filesystem::is_regular_file(path, ec) && decode_png(path, image)) return image;
  return fallback_icon();
}

HMENU build_popup(const std::vector<MenuEntry>& entries) {
  HMENU menu = CreatePopupMenu();
  for (const MenuEntry& entry : entries) {
    if (entry.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT id = entry.action == MenuAction::open_site ? ID_OPEN
                    : entry.action == MenuAction::quit    ? ID_QUIT
                                                          : ID_STATUS;
    AppendMenuW(menu, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), id,
                widen(entry.text).c_str());
  }
  return menu;
}

void open_site() {
  ShellExecuteW(nullptr, L"open", widen(site_url()).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void run_tray(int, char**) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  start_background(start_bridge);
  Tray tray(load_icon_image(resource_dir()));
  start_poller([&tray] { tray.refresh_from_any_thread(); });
  tray.run();
  end_process(0);
}

}  // namespace orvane::app
