// Compiles only where widgets are allowed.
#include <QWidget>
int probe() { return sizeof(QWidget); }
