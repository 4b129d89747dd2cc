#pragma once
#include "Picture.h"
#include <QString>
#include <memory>

class FolderItem;
using FolderItemPtr = std::shared_ptr<FolderItem>; // nullptr stands for nil

// A file or folder, named by its absolute path.
class FolderItem {
public:
    explicit FolderItem(QString path);
    const QString& NativePath() const { return m_path; }
    QString Name() const;
    FolderItemPtr Parent() const;                  // nil for the root
    FolderItemPtr Child(const QString& name) const; // nil for a name that cannot be a child ("", "..", "a/b")
    bool Exists() const;                            // a symbolic link counts, dangling or not
    bool Directory() const;
    PicturePtr OpenAsPicture() const;               // nil when missing or not a picture

    // The running executable; tests point it elsewhere.
    static FolderItemPtr ExecutableFile();
    static void SetExecutableFileForTesting(const QString& path); // empty restores the real one

private:
    QString m_path;
};

// The "Resources" folder two levels above the executable: <root>/bin/parlora, <root>/Resources.
FolderItemPtr _GetApplicationBundleResources();
