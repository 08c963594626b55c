# The module orvek_tamsel, Node-API 8, built against the installed Node's headers (node-gyp
# --nodedir, the prefix of the installed node: /usr for Debian's). The permission model is linked
# in statically: the build passes its archive as `permission_model` and the project's sources
# folder as `orvek_sources`. The Node-API functions stay undefined in the module and are resolved
# from the host process at load time.
{
  "variables": {
    "permission_model%": "",
    "orvek_sources%": "../../Sources",
    "module_source%": "src",
  },
  "targets": [
    {
      "target_name": "orvek_tamsel",
      "sources": ["<(module_source)/orvek_tamsel.c"],
      "include_dirs": ["<(orvek_sources)"],
      "defines": ["NAPI_VERSION=8"],
      "cflags": ["-Wall", "-Wextra"],
      "libraries": ["<(permission_model)", "-lcrypto", "-licuuc", "-lstdc++", "-lpthread"],
    }
  ]
}
