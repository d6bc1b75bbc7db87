#include "app/crash_guard.h"
#include "app/startup.h"

int main(int argc, char** argv)
{
    install_crash_guard();
    return app_main(argc, argv);
}
