// The QZInstaller program's entry point.
#include "QZInstaller.h"

wxIMPLEMENT_APP(qz::installer::QZInstaller);
