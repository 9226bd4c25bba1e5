#pragma once
// A one-shot signal for coroutines that wait for work another coroutine runs (a shared refresh).

#include <QObject>

namespace llm {

class Latch : public QObject {
    Q_OBJECT
public:
    bool isReleased() const { return m_released; }
    void release() {
        if (m_released) return;
        m_released = true;
        Q_EMIT released();
    }
Q_SIGNALS:
    void released();

private:
    bool m_released = false;
};

}  // namespace llm
