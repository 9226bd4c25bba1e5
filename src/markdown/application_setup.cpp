#include "markdown/application_setup.h"

#include <QCoreApplication>

namespace markdown {

void prepareApplication() {
    // The web engine, loaded with the first diagram, shares the GL contexts the application
    // object makes; its page's scheme is registered then, before any of its objects exist.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace markdown
