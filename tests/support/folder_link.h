#pragma once
// A link to a folder, for tests of code that must not follow links.
#include <string>

// A link at `link` (which must not exist yet) to the folder `target`, removed with the object
// when it is still there. It is made as a junction, as on Windows; where the system cannot
// (Wine 8 answers ERROR_NOT_SUPPORTED to the mount point, and its CreateSymbolicLinkW makes
// nothing and reports success), as a Linux symbolic link, which Wine shows as a folder with
// the reparse-point attribute.
class CFolderLink {
public:
    CFolderLink(const std::string& link, const std::string& target);
    ~CFolderLink();
    CFolderLink(const CFolderLink&) = delete;
    CFolderLink& operator=(const CFolderLink&) = delete;

    // Whether the link was made and the system shows it as a link to a folder.
    bool IsMade() const { return m_bMade; }
    // "junction", "Linux symbolic link", or why no link could be made.
    const std::string& How() const { return m_how; }

private:
    bool MakeJunction(const std::string& target);
    bool IsFolderLink() const;

    std::string m_link;
    std::string m_how;
    bool m_bMade = false;
    bool m_bUnix = false;
};
