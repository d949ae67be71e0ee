/*
 * Defines the constructor and destructor where the window classes held by std::unique_ptr are
 * complete.
 */
#include "app/MainWindowOutlets.h"

#include "app/voAbout.h"
#include "app/voArchiveInfo.h"
#include "app/voDiskUsage.h"
#include "app/voEncryptArchive.h"
#include "app/voNewArchive.h"
#include "app/voPreferences.h"
#include "app/voProgress.h"
#include "app/voWelcome.h"

MainWindowOutlets::MainWindowOutlets() = default;

MainWindowOutlets::~MainWindowOutlets() = default;
