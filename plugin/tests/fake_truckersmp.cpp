// Stands in for TruckersMP's module in the Windows test: a DLL that the test host loads under the
// name core_ets2mp.dll, so the plugin's guard sees a multiplayer module in the process.
extern "C" __declspec(dllexport) int korvalen_fake_truckersmp() { return 1; }
