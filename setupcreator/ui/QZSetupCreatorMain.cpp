// The program's entry point: the toolkit starts the setup creator's application object.
#include "QZSetupCreator.h"

wxIMPLEMENT_APP(qz::creator::QZSetupCreatorApp);
