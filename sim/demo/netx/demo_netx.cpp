namespace demo_netx { int placeholder; }
