namespace demo_m4 { int placeholder; }
