/*
 * Builds the form in which a recording's place is named, searched for, shown on a map and set by
 * coordinates. The owner pushes a whole PlaceEditorInputs through setInputs, which brings the
 * fields, the search button, the results, the map and the message into line with it. Typing goes
 * the other way, into m_inputs and out as a signal with the new text. The editor neither searches
 * nor takes over a result itself: searchRequested and resultChosen leave both to the owner. The
 * map and the search button follow typed text only at the next setInputs.
 */
#include "ui/places/place_editor.h"

#include "platform/text.h"
#include "ui/kit/disclosure_group.h"
#include "ui/kit/sharing_row.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/places/map_view.h"
#include "ui/places/place_map_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui::places {

namespace {

// With more than one line the text wraps and the height is capped: at a line spacing of 15, two
// lines get 32 pixels, and what needs more is cut off. The accessible name is the text given here,
// so whoever changes the text later sets the name again, as setInputs does for m_message.
QLabel* captionLabel(const QString& text, QWidget* parent, int lines = 1) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kit::secondaryTextColour(p));
    label->setPalette(p);
    label->setWordWrap(lines > 1);
    if (lines > 1) label->setMaximumHeight(QFontMetrics(f).lineSpacing() * lines + 2);
    label->setAccessibleName(text);
    return label;
}

// One search result: a flat button over the whole row with the name (or the address) and the
// address below it.
class ResultRow : public QPushButton {
public:
    ResultRow(const PlaceSearchResult& result, QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        const QString heading = result.name.isEmpty() ? result.address : result.name;
        setAccessibleName(heading);
        setAccessibleDescription(result.address);
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(4, 4, 4, 4);
        v->setSpacing(2);
        auto* top = new QLabel(heading, this);
        QFont f = top->font();
        f.setWeight(QFont::Medium);
        top->setFont(f);
        // A label left to itself guesses whether its text is rich text; a result's text is shown
        // letter by letter, markup included.
        top->setTextFormat(Qt::PlainText);
        // The labels cover most of the button, so mouse events have to pass through them for the
        // whole row to act as one button.
        top->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* below = captionLabel(result.address, this, 2);
        below->setTextFormat(Qt::PlainText);
        below->setAttribute(Qt::WA_TransparentForMouseEvents);
        v->addWidget(top);
        v->addWidget(below);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    // A push button measures its own text and icon, and this one has neither. Without the layout's
    // sizes the row would be too low for its two labels.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

}  // namespace

PlaceEditor::PlaceEditor(TileSource* source, QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Ortsname"));
    m_name->setAccessibleName(QStringLiteral("Ortsname"));
    // textEdited comes only from the person's typing, not from setText, so values the owner writes
    // are not reported back to it as edits.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_inputs.locationName = t;
        Q_EMIT locationNameEdited(t);
    });
    v->addWidget(m_name);

    // The address field beside "Suchen" where it shows its whole prompt there, else the button
    // under it.
    auto* row = new kit::SharingRowLayout(nullptr, 8);
    m_query = new QLineEdit(this);
    m_query->setPlaceholderText(QStringLiteral("Adresse oder Ort suchen"));
    m_query->setAccessibleName(QStringLiteral("Adresse oder Ort suchen"));
    // A narrow panel shortens the placeholder; the whole of it stays at hand.
    m_query->setToolTip(QStringLiteral("Adresse oder Ort suchen"));
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_inputs.searchQuery = t;
        Q_EMIT searchQueryEdited(t);
    });
    // Return asks the owner even for a blank text; the owner ignores it then.
    connect(m_query, &QLineEdit::returnPressed, this, &PlaceEditor::searchRequested);
    m_search = new QPushButton(this);
    m_search->setAccessibleName(QStringLiteral("Suchen"));
    m_search->setToolTip(QStringLiteral("Adresse suchen und als Aufnahmestandort übernehmen"));
    // In a dialog an auto-default button reacts to Return as well, which would ask for a second
    // search beside the field's returnPressed.
    m_search->setAutoDefault(false);
    connect(m_search, &QPushButton::clicked, this, &PlaceEditor::searchRequested);
    m_spinner = new QProgressBar(m_search);
    // An empty range makes the bar a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setAccessibleName(QStringLiteral("Suche läuft"));
    m_spinner->hide();
    m_search->setText(QStringLiteral("Suchen"));
    m_search->setIcon(kit::textIcon(QStringLiteral("magnifyingglass"), palette()));
    // What the field takes around its text: its size hint is room for 17 letters "x" and that.
    const QFontMetrics fm = m_query->fontMetrics();
    // With a prompt of 150 pixels, a size hint of 135 and an "x" of 7, the minimum is 150 + 135 -
    // 119 = 166 pixels.
    m_query->setMinimumWidth(fm.horizontalAdvance(m_query->placeholderText()) + m_query->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x')));
    row->addWidget(m_query, 1);
    row->addWidget(m_search, 0);
    v->addLayout(row);

    m_results = new QWidget(this);
    // The results on a faint rounded ground (the text colour at a few percent).
    m_results->setObjectName(QStringLiteral("placeResults"));
    m_results->setAttribute(Qt::WA_StyledBackground);
    {
        const QColor text = palette().color(QPalette::WindowText);
        // The selector names the object, so the ground is not repeated on the rows inside it.
        m_results->setStyleSheet(QStringLiteral("QWidget#placeResults { background: rgba(%1, %2, %3, 18); border-radius: 8px; }")
                                     .arg(text.red())
                                     .arg(text.green())
                                     .arg(text.blue()));
    }
    m_results->setAccessibleName(QStringLiteral("Suchergebnisse"));
    m_resultsLayout = new QVBoxLayout(m_results);
    m_resultsLayout->setContentsMargins(8, 8, 8, 8);
    m_resultsLayout->setSpacing(4);
    m_results->hide();
    v->addWidget(m_results);
    m_noResults = captionLabel(QStringLiteral("Keine Suchergebnisse. Prüfe die Adresse und versuche es erneut."), this, 2);
    m_noResults->hide();
    v->addWidget(m_noResults);

    m_mapBlock = new QStackedWidget(this);
    m_card = new PlaceMapCard(source, m_mapBlock);
    m_noMap = new kit::EmptyStateView(QStringLiteral("map"), QStringLiteral("Kein Kartenstandort"),
                                      QStringLiteral("Gib gültige Koordinaten ein, um den Standort auf der Karte anzuzeigen."), m_mapBlock);
    // As high as the map card, which leaves the placeholder's text room for three lines in the
    // narrowest panel.
    m_noMap->setFixedHeight(160);
    m_mapBlock->addWidget(m_card);
    m_mapBlock->addWidget(m_noMap);
    m_mapBlock->setCurrentWidget(m_noMap);
    m_mapBlock->setFixedHeight(160);
    v->addWidget(m_mapBlock);

    m_coordinates = new kit::DisclosureGroup(QStringLiteral("Koordinaten bearbeiten"), this);
    m_coordinates->setExpanded(false);
    {
        auto* fields = new QHBoxLayout;
        fields->setContentsMargins(0, 6, 0, 0);
        const auto field = [this](const QString& name) {
            auto* f = new QLineEdit(m_coordinates->content());
            f->setPlaceholderText(name);
            f->setAccessibleName(name);
            return f;
        };
        m_latitude = field(QStringLiteral("Breitengrad"));
        m_longitude = field(QStringLiteral("Längengrad"));
        connect(m_latitude, &QLineEdit::textEdited, this, [this](const QString& t) {
            m_inputs.latitude = t;
            Q_EMIT latitudeEdited(t);
        });
        connect(m_longitude, &QLineEdit::textEdited, this, [this](const QString& t) {
            m_inputs.longitude = t;
            Q_EMIT longitudeEdited(t);
        });
        fields->addWidget(m_latitude);
        fields->addWidget(m_longitude);
        m_coordinates->contentLayout()->addLayout(fields);
    }
    v->addWidget(m_coordinates);

    m_message = captionLabel(QString(), this, 2);
    m_message->hide();
    v->addWidget(m_message);

    // Comes last because setInputs touches nearly every widget made above.
    setInputs(m_inputs);
}

// Setting even an equal text would move the cursor to the end and drop the undo history, which
// would disturb typing whenever an edit comes back through setInputs.
void PlaceEditor::setText(QLineEdit* field, const QString& text) {
    if (field->text() == text) return;
    const QSignalBlocker block(field);
    field->setText(text);
}

PlaceMapCard* PlaceEditor::mapCard() const { return showsMap() ? m_card : nullptr; }
// Goes through m_card, as mapCard() is null while the placeholder shows; the hidden map has to
// follow the source too.
void PlaceEditor::followSharedTileSource() { m_card->map()->followSharedSource(); }
bool PlaceEditor::showsMap() const { return m_mapBlock->currentWidget() == m_card; }

void PlaceEditor::setInputs(const PlaceEditorInputs& inputs) {
    // Stored first, since rebuildResults reads the results from m_inputs and not from the
    // parameter.
    m_inputs = inputs;
    setText(m_name, inputs.locationName);
    setText(m_query, inputs.searchQuery);
    setText(m_latitude, inputs.latitude);
    setText(m_longitude, inputs.longitude);

    m_query->setEnabled(!inputs.isSearching);
    m_search->setEnabled(!inputs.isSearching && !platform::text::isBlank(inputs.searchQuery));
    if (inputs.isSearching) {
        m_search->setText(QString());
        m_search->setIcon(QIcon());
        // A thin bar in the button's middle: at a height of 30 it is inset by 12 above and below,
        // which leaves 6 pixels.
        m_spinner->setGeometry(m_search->rect().adjusted(8, m_search->height() / 2 - 3, -8, -(m_search->height() / 2 - 3)));
        m_spinner->show();
    } else {
        m_spinner->hide();
        m_search->setText(QStringLiteral("Suchen"));
        m_search->setIcon(kit::textIcon(QStringLiteral("magnifyingglass"), palette()));
    }

    // Rows are rebuilt only when the ids or their order change, so typing elsewhere leaves them
    // alone; a new text under an old id does not show. The sizes are compared first because
    // std::equal would otherwise read past the end of a shorter m_shownResults. The flag forces
    // the first pass, where both lists may be empty.
    if (!m_resultsShownOnce || inputs.searchResults.size() != m_shownResults.size() ||
        !std::equal(inputs.searchResults.begin(), inputs.searchResults.end(), m_shownResults.begin(),
                    [](const PlaceSearchResult& a, const PlaceSearchResult& b) { return a.id == b.id; }))
        rebuildResults();
    m_noResults->setVisible(inputs.searchResults.isEmpty() && inputs.didSearch && !inputs.isSearching);

    // Runs at every call, so a changed name reaches the card even when the coordinates stay. If
    // the two texts give no coordinate, the placeholder takes its place at the same height and
    // nothing below moves.
    if (const auto place = parseCoordinate(inputs.latitude, inputs.longitude)) {
        m_card->showPlace(*place, inputs.locationName);
        m_mapBlock->setCurrentWidget(m_card);
        m_mapBlock->setFixedHeight(160);
    } else {
        m_mapBlock->setCurrentWidget(m_noMap);
        m_mapBlock->setFixedHeight(160);
    }

    m_message->setText(inputs.message.value_or(QString()));
    m_message->setAccessibleName(inputs.message.value_or(QString()));
    m_message->setVisible(inputs.message.has_value());
}

void PlaceEditor::rebuildResults() {
    m_resultsShownOnce = true;
    m_shownResults = m_inputs.searchResults;
    while (QLayoutItem* item = m_resultsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // A click on a row can lead through resultChosen back into setInputs and here, while
            // that row is still sending its signal. It is therefore deleted later, and hidden now
            // so that it doesn't show beside the new rows.
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it leaves its widget alive.
        delete item;
    }
    for (const PlaceSearchResult& result : m_shownResults) {
        auto* row = new ResultRow(result, m_results);
        // The result is captured by value, so the row keeps its own copy when m_shownResults is
        // replaced.
        connect(row, &QPushButton::clicked, this, [this, result] { Q_EMIT resultChosen(result); });
        m_resultsLayout->addWidget(row);
    }
    m_results->setVisible(!m_shownResults.isEmpty());
}

}  // namespace ui::places
