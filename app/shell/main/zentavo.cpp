// Program entry of Korvex.
//
// The application window is not built yet. Until it is, the program says so
// honestly and stops, rather than pretending to start.
#include <cstdio>

int main()
{
    std::fputs("korvex: the application window is not built yet; this build holds only the storage engine\n",
               stderr);
    return 1;
}
