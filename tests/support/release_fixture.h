#pragma once
// A test with its own folder, a loopback HTTP server and a program folder at release 1
// ("app.dat", and "notes.txt", which no release carries), ready for runs of updater.exe.
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Release 2: a changed file at the top, new files two folders deep.
inline const std::vector<ZipEntry> kRelease2 = {
    {"app.dat", "release 2 data"},
    {"bin/", ""},
    {"bin/engine.dll", "engine 2"},
    {"bin/plugins/", ""},
    {"bin/plugins/extra.txt", "extra 2"},
};

// Its files as TreeListing gives them.
inline const std::vector<std::string> kRelease2Files = {
    "app.dat=release 2 data",
    "bin\\engine.dll=engine 2",
    "bin\\plugins\\extra.txt=extra 2",
};

class ReleaseOneTest : public testing::Test {
protected:
    void SetUp() override { Lay(m_temp / "App"); }

    // Lays out a program folder of release 1 at `folder`, which becomes App().
    void Lay(const std::string& folder, const std::string& updaterName = "updater.exe")
    {
        m_app = std::make_unique<CShippedFolder>(folder, updaterName);
        WriteTextFile(App() / "app.dat", "release 1 data");
        WriteTextFile(App() / "notes.txt", "kept by every update");
    }

    CShippedFolder& App() { return *m_app; }

    // Serves server.ini announcing `version` with the package at `packagePath`.
    void ServeUpdate(int version, const std::string& packagePath, const std::string& package)
    {
        m_server.Serve("/server.ini", CShippedFolder::ServerIni(version, m_server.Url(packagePath)));
        m_server.Serve(packagePath, package);
    }

    // client.ini at version 1, pointing at `server`, which announces version 2 with its
    // package at "/release.zip" (served separately).
    void AnnounceReleaseTwo(CHttpServer& server)
    {
        App().WriteClientIni(server.Url("/server.ini"), 1);
        server.Serve("/server.ini", CShippedFolder::ServerIni(2, server.Url("/release.zip")));
    }

    CTestFolder m_temp;
    CHttpServer m_server;
    std::unique_ptr<CShippedFolder> m_app;
};
