#include "platform/TelHandler.h"

#include <gio/gio.h>

#include <memory>

#include <dlfcn.h>

namespace kestovar::platform {

namespace {

// GIO is loaded when a handler is first looked for, not with the program:
// it brings GObject, libmount and more, which every start of the windows
// would load and relocate only for the dial dialog's sake.
struct Gio {
    decltype(&g_app_info_get_default_for_uri_scheme) defaultForUriScheme = nullptr;
    decltype(&g_app_info_get_id) getId = nullptr;
    decltype(&g_app_info_get_name) getName = nullptr;
    decltype(&g_app_info_launch_uris) launchUris = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
};

template <typename Fn> bool Bind(void* library, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(::dlsym(library, name));
    return fn != nullptr;
}

// Nothing where GIO cannot be loaded: then no handler is known.
const Gio* LoadGio()
{
    static const std::unique_ptr<const Gio> gio = []() -> std::unique_ptr<const Gio> {
        // Stays loaded: the application infos it hands out live in it.
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return nullptr;
        auto g = std::make_unique<Gio>();
        const bool bound =
            Bind(library, "g_app_info_get_default_for_uri_scheme", g->defaultForUriScheme) &&
            Bind(library, "g_app_info_get_id", g->getId) &&
            Bind(library, "g_app_info_get_name", g->getName) &&
            Bind(library, "g_app_info_launch_uris", g->launchUris) &&
            Bind(library, "g_object_unref", g->objectUnref) &&
            Bind(library, "g_error_free", g->errorFree);
        if (!bound)
            return nullptr;
        return g;
    }();
    return gio.get();
}

struct Unref {
    void operator()(gpointer p) const { LoadGio()->objectUnref(p); }
};
using AppInfo = std::unique_ptr<GAppInfo, Unref>;

AppInfo Handler(const Gio& gio)
{
    return AppInfo(gio.defaultForUriScheme("tel"));
}

}  // namespace

std::string FindTelHandler()
{
    const Gio* gio = LoadGio();
    if (!gio)
        return {};
    const AppInfo app = Handler(*gio);
    if (!app)
        return {};
    const char* id = gio->getId(app.get());
    return id ? id : gio->getName(app.get());
}

bool OpenWithTelHandler(const std::string& uri)
{
    const Gio* gio = LoadGio();
    if (!gio)
        return false;
    const AppInfo app = Handler(*gio);
    if (!app)
        return false;
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    const bool ok = gio->launchUris(app.get(), &uris, nullptr, &error);
    if (error)
        gio->errorFree(error);
    return ok;
}

}  // namespace kestovar::platform
