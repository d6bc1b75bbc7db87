/*
 * Installs the crash guard, then fills the window's dialog hooks before app_main, so that the
 * commands needing them find them set.
 */
#include "app/crash_guard.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "config/cdz_converter.h"
#include "config/config_sheet.h"

int main(int argc, char** argv)
{
    install_crash_guard();
    window_dialogs.configuration = [](void* owner) { show_configuration(static_cast<QWidget*>(owner)); };
    window_dialogs.cdz_converter = [](void* owner) { show_cdz_converter(static_cast<QWidget*>(owner)); };
    return app_main(argc, argv);
}
