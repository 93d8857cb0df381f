# The path_server fixture: `pytest --path-server=PROGRAM`, or VEKPSLINK_PATH_SERVER.
pytest_plugins = ["vekpslink.pytest_plugin"]
