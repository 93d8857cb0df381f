pytest_plugins = ["vekpslink.pytest_plugin", "pytester"]
