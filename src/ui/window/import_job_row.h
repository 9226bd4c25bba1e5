#pragma once
// One video-link import in the recordings column: the download symbol, the video's title (or
// "YouTube-Import"), the job's message, and its progress as a bar with "<n>%" when the job
// reports a percentage, a small busy indicator otherwise. It has no action.

#include "records/youtube_import.h"

#include <QWidget>

namespace ui {

class ImportJobRow : public QWidget {
    Q_OBJECT
public:
    explicit ImportJobRow(const records::YouTubeImportJob& job, QWidget* parent = nullptr);

    const records::YouTubeImportJob& job() const { return m_job; }
    // The row's texts.
    static QString titleText(const records::YouTubeImportJob& job);
    static QString percentText(qint64 percent);

private:
    records::YouTubeImportJob m_job;
};

}  // namespace ui
