// The names the creator gives a setup's data files and the setup folder itself.
#ifndef QZ_SETUPFOLDER_FILENAMING_H
#define QZ_SETUPFOLDER_FILENAMING_H

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace qz {

// The base name of a data file: in the form name, blank, backslash, "/", "?", ":", "*", "<", ">"
// and "|" become "_" and double quotes are dropped; then "_" and the row number. No form name can
// make a path that leaves the data folder. A name that would make the file name longer than 255
// bytes is cut before the "_" and row number, which keep cut names apart.
std::string DataFileName(std::string_view formName, std::size_t row);

// The setup folder's name for a build begun at this local time: "January 03 2005 [05 28 57 PM]".
// Month names and AM/PM are English whatever the process's locale.
std::string SetupFolderName(const std::tm& localTime);

}  // namespace qz

#endif
