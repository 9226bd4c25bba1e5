#pragma once
// The texts a widget draws, each as drawn (a line shortened with "…" as it is shortened), with the
// place it is drawn at: for rows that a delegate paints, where no label holds the text a person
// reads. The widget paints itself as it does on the screen, onto a device that records each text
// item instead of turning it into pixels.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QTextItem>
#include <QWidget>

namespace ui_testing {

struct DrawnText {
    QString text;
    QPointF at;  // the start of its baseline, in the widget's coordinates
};

class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : m_size(size), m_engine(this) {}
    QPaintEngine* paintEngine() const override { return const_cast<Engine*>(&m_engine); }
    QList<DrawnText> texts;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* device) : QPaintEngine(AllFeatures), m_device(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            m_device->texts.append({item.text(), painter()->transform().map(p)});
        }
        Type type() const override { return User; }

    private:
        TextRecorder* m_device;
    };

    QSize m_size;
    Engine m_engine;
};

// The texts `widget` draws (not its children) with its present size and content.
inline QList<DrawnText> drawnTexts(QWidget* widget) {
    TextRecorder recorder(widget->size());
    widget->render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
    return recorder.texts;
}

}  // namespace ui_testing
