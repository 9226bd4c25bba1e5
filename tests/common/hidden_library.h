#pragma once
// A library of the program hidden behind a broken copy first in the library path: the program
// started with libraryPathFor() as LD_LIBRARY_PATH finds the copy under the library's name
// before the installed one.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace testing_support {

enum class BrokenLibrary {
    notALibrary,     // a file that is no shared library at all: it cannot be loaded
    lackingFunctions // a shared library without the functions looked for: an old version
};

// Puts the broken copy named `soname` into `folder`. `emptyLibrary` is the built
// qbc_test_empty_library (for lackingFunctions).
inline bool hideLibrary(const QString& folder, const QString& soname, BrokenLibrary kind, const QString& emptyLibrary) {
    const QString path = QDir(folder).filePath(soname);
    QFile::remove(path);
    if (kind == BrokenLibrary::lackingFunctions) return QFile::copy(emptyLibrary, path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("no shared library\n") > 0;
}

// `environment` with `folder` first in the library path.
inline QProcessEnvironment withLibraryFolderFirst(QProcessEnvironment environment, const QString& folder) {
    const QString previous = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), previous.isEmpty() ? folder : folder + QLatin1Char(':') + previous);
    return environment;
}

}  // namespace testing_support
