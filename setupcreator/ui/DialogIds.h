// The standard buttons of every dialog carry the numbers 1 (OK) and 2 (Cancel); a dialog's modal
// run ends with one of them.
#ifndef QZ_SETUPCREATOR_UI_DIALOGIDS_H
#define QZ_SETUPCREATOR_UI_DIALOGIDS_H

namespace qz::creator {

enum { IDOK = 1, IDCANCEL = 2 };

}  // namespace qz::creator

#endif
