#include "app/shell/ui_assets.h"

extern "C" {
GResource* vemra_ui_get_resource(void);
void vemra_ui_register_resource(void);
}

namespace vemra::app {

const EmbeddedAssets& embedded_ui() {
  static const EmbeddedAssets assets = [] {
    vemra_ui_register_resource();  // makes the static resource available; we only read it directly
    return EmbeddedAssets(vemra_ui_get_resource(), VEMRA_UI_RESOURCE_ROOT);
  }();
  return assets;
}

}  // namespace vemra::app
