#pragma once

#include <QString>

namespace pelmora {

// The folder that stands in for "c:\windows\system": PELMORA_SYSTEM_DIR when set, else the
// folder "system" installed next to the program. File names are matched without regard to
// case, so "c:\windows\system\Bigbig.jpg" finds "bigbig.JPG" as well.
class SystemFolder {
public:
    static QString directory();

    // The local path of the file that a Windows path names, by its last component looked
    // up in directory(); an empty text when no such file exists.
    static QString resolve(const QString& windowsPath);

    // The file `name` in `folder`, matched exactly first and then without regard to case;
    // an empty text when there is none.
    static QString findFile(const QString& folder, const QString& name);
};

} // namespace pelmora
