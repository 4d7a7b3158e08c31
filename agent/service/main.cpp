// hx5agent: the UPS monitoring service.
#include "agent/service/service_app.h"

int main() { return CHx5mServiceApp().Main(); }
