// Exits 0 under Wine, whose ntdll exports wine_get_version, and 1 on Windows itself: the
// Windows tests ask it which of the two runs qvn.exe.
#include <windows.h>

int main() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr ? 0 : 1;
}
