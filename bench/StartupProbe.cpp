// The application started as the operator starts it, ended as soon as it is ready (argument
// "idle" or "exposed"): what a start-up costs, for the start-up benchmark.
#include "Application.h"
#include "QuitWhenReady.h"
#include "fMain.h"

int main(int argc, char* argv[]) {
    const char* until = argc > 1 ? argv[1] : "idle";
    return RunApplication(argc, argv,
                          [until](TfrmMain& window) { QuitWhenReady::Install(window, until); });
}
