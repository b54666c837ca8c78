// Keeps every installer library non-empty while its folder fills up.
namespace zelan_installer_empty {
int unused = 0;
}
