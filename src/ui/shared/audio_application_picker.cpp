/*
 * Turns a list of applications into a scrolling column of clickable rows and reports clicks as
 * signals. The constructor builds the frame once, with a stretch as the sole item of the row
 * layout, and setApplications then swaps the rows above that stretch. A click on a row or on the
 * refresh button changes nothing here, so new rows appear only when the owner calls
 * setApplications again.
 */
#include "ui/shared/audio_application_picker.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/wrapping_check_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ui::shared {

using namespace ui::kit;

namespace {

// Key under which setApplications stores the id that row() later compares.
const char* const idProperty = "applicationID";

}  // namespace

AudioApplicationPicker::AudioApplicationPicker(QWidget* parent) : QWidget(parent) {
    const QString title = QStringLiteral("App-Audio auswählen");
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout;
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    bar->addWidget(heading, 1);
    m_refresh = new QPushButton(QStringLiteral("Aktualisieren"), this);
    m_refresh->setAccessibleName(QStringLiteral("Aktualisieren"));
    m_refresh->setAutoDefault(false);
    connect(m_refresh, &QPushButton::clicked, this, &AudioApplicationPicker::refreshRequested);
    bar->addWidget(m_refresh);
    column->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // A long application name wraps within its row; the list scrolls only downwards.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(QStringLiteral("Anwendungen"));
    auto* body = new QWidget;
    m_rowLayout = new QVBoxLayout(body);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    // The stretch stays the last item and takes the spare height, so a short list sits at the top.
    m_rowLayout->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
}

void AudioApplicationPicker::setApplications(const QList<capture::AudioCaptureApplication>& applications) {
    // Deletion is immediate and also takes the buttons out of the layout, leaving just the
    // stretch; pointers obtained earlier from row() are invalid from here on.
    for (QPushButton* row : m_rows) delete row;
    m_rows.clear();
    m_applications = applications;
    QWidget* body = m_rowLayout->parentWidget();
    for (const capture::AudioCaptureApplication& application : applications) {
        auto* row = new WrappingPushButton(textIcon(QStringLiteral("app"), body->palette()), literalControlText(application.name), body);
        row->setAccessibleName(application.name);
        row->setProperty(idProperty, application.id());
        row->setFlat(true);
        row->setAutoDefault(false);
        // The whole width of the row is the button, its label at the leading edge; a long name
        // takes a second line.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        row->setSizePolicy(policy);
        connect(row, &QPushButton::clicked, this, [this, application] { Q_EMIT selected(application); });
        // Inserts before the stretch: without rows count() is 1, so the first row goes to index 0
        // and the next to index 1, which keeps the caller's order.
        m_rowLayout->insertWidget(m_rowLayout->count() - 1, row);
        m_rows.push_back(row);
    }
}

QPushButton* AudioApplicationPicker::row(const QString& id) const {
    for (QPushButton* row : m_rows)
        if (row->property(idProperty).toString() == id) return row;
    return nullptr;
}

}  // namespace ui::shared
