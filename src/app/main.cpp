#include <cstdio>

int main()
{
    std::printf("kel [options] <path to cd> [<ppf file>] [<save state>]\n");
    return 0;
}
