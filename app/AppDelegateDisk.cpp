// Free space of the start-up volume in the main window, and the disk-usage sheet.
#include <QLabel>
#include <QMainWindow>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/voDiskUsage.h"
#include "app/voLevelIndicator.h"

namespace {

// Milliseconds between refreshes, passed to `QTimer::start`: ten seconds.
constexpr int kFreeSpaceInterval = 10000;

}  // namespace

AppDelegate::VolumeSpace AppDelegate::readVolumeSpace(const QString& path) {
  const QStorageInfo volume(path);
  // A volume that is invalid or not ready gives a default-built VolumeSpace, and negative byte
  // counts are clamped to zero.
  if (!volume.isValid() || !volume.isReady()) return {};
  return {uint64_t(std::max<qint64>(0, volume.bytesTotal())), uint64_t(std::max<qint64>(0, volume.bytesAvailable()))};
}

uint64_t AppDelegate::hdSize(const QString& path) const { return volumeSpace(path).total; }

uint64_t AppDelegate::hdFree(const QString& path) const { return volumeSpace(path).available; }

void AppDelegate::updateFreeSpace() {
  const uint64_t total = hdSize("/");
  const uint64_t free = hdFree("/");
  // Everything is handled in whole KiB: a total of 1,000,000 bytes gives 976.
  const uint64_t totalKiB = total / 1024;
  // A volume that reports more free than total space shows as empty, not as a wrapped count.
  const uint64_t usedKiB = totalKiB - std::min(totalKiB, free / 1024);
  if (outlets.liFreeSpace) {
    outlets.liFreeSpace->setMaxValue(double(totalKiB));
    outlets.liFreeSpace->setMinValue(0);
    outlets.liFreeSpace->setDoubleValue(double(usedKiB));
    // The indicator warns at 45% used and turns critical at 80% used, both measured against the
    // total in KiB.
    outlets.liFreeSpace->setWarningValue(0.45 * double(totalKiB));
    outlets.liFreeSpace->setCriticalValue(0.8 * double(totalKiB));
  }
  if (outlets.lblDiskUsage) {
    // Free bytes are rounded down to a multiple of 1024 to match the KiB figures: 5000 bytes shows
    // as 4096.
    outlets.lblDiskUsage->setText(formatMessage(getLocMsg("%@ Free"), {_hlp.stringForFileSize(free & ~uint64_t(1023), [this](const QString& english) { return getLocMsg(english); })}));
  }
  // Re-armed on every call, so each update schedules the next one.
  outlets._freeSpaceTimer->start(kFreeSpaceInterval);
}

void AppDelegate::btnManageDiskUsageClicked() {
  // Refuses while another modal window is up, and says so in the status bar instead of opening the
  // sheet.
  if (isModalShowing()) {
    outlets.lblStatusbar->setText(getLocMsg("Please close other modal windows before trying to access disk usage."));
    return;
  }
  outlets._du->showModal(outlets.window);
}
