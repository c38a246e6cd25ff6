/*
 * Builds an ArrayView sized to kWidth by kHeight from a mounting file and shows it, so the
 * snapshot tool can feed it cycles and later save it. save() brings the view up to the log's end,
 * grabs it as array.png and writes its mounting check as array-check.csv.
 */
#include "tools/snapshot/array_snapshot.h"

#include <QImage>
#include <QPixmap>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "array/mounting.h"

ArraySnapshot::ArraySnapshot(const std::string& mountingFile, const DecoderStats& stats)
    : m_view(std::make_unique<ArrayView>(stats))
{
    sensor_array::MountingLoad load = sensor_array::loadMountingFile(mountingFile);
    m_view->setHealthAtLatestRecord(true); // a log's "now" is its last record
    m_view->resize(kWidth, kHeight);
    // Lines of the mounting file that fail to load still leave the valid ones in use, and their
    // errors go to the view.
    m_view->setMounting(std::move(load.mounting), std::move(load.errors));
    m_view->zoomToFit();
    m_view->show();
}

bool ArraySnapshot::save(const std::filesystem::path& folder, std::vector<std::filesystem::path>& saved, std::string& error)
{
    // Everything as at the log's end: the last solve, the health rows, the texts drawn from them.
    m_view->solveNow();
    // Solve first, then ask for the health rows, then refresh, so the picture and the table both
    // show the final solution.
    m_view->readHealthAtNextRefresh();
    m_view->refreshNow();
    const std::filesystem::path picture = folder / "array.png";
    // When the picture cannot be written, no table is written and nothing is added to `saved`.
    if (!m_view->grab().save(QString::fromStdString(picture.string()), "PNG")) {
        error = picture.string() + ": cannot write the picture";
        return false;
    }
    const std::filesystem::path table = folder / "array-check.csv";
    const std::string text = m_view->mountCheck().csv(m_view->solution());
    std::ofstream out(table);
    if (!out || !(out << text) || !(out.flush())) {
        error = table.string() + ": cannot write: " + std::strerror(errno);
        return false;
    }
    // Both paths are added only after both files were written, so `saved` never lists half of a
    // snapshot.
    saved.push_back(picture);
    saved.push_back(table);
    return true;
}
