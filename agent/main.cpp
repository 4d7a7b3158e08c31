// hx5agent: the UPS monitoring service.
#include "agent/service_app.h"

int main() { return CHx5mServiceApp().Main(); }
