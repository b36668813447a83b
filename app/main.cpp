/*
 * Passes the process arguments to hoverkinMain and returns its exit code.
 */
#include <app/HoverkinMain.h>

int main(int argc, char **argv)
{
    return hoverkinMain(argc, argv);
}
