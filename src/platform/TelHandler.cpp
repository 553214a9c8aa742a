#include "platform/TelHandler.h"

#include <gio/gio.h>

#include <memory>

namespace kestovar::platform {

namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using AppInfo = std::unique_ptr<GAppInfo, Unref>;

AppInfo Handler()
{
    return AppInfo(g_app_info_get_default_for_uri_scheme("tel"));
}

} // namespace

std::string FindTelHandler()
{
    const AppInfo app = Handler();
    if (!app)
        return {};
    const char* id = g_app_info_get_id(app.get());
    return id ? id : g_app_info_get_name(app.get());
}

bool OpenWithTelHandler(const std::string& uri)
{
    const AppInfo app = Handler();
    if (!app)
        return false;
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    const bool ok = g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
    if (error)
        g_error_free(error);
    return ok;
}

} // namespace kestovar::platform
