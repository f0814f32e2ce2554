# The game's generated files (data/ of the source tree) are what the asset
# test checks.
add_dependencies(${exe} vn_game_data)
target_compile_definitions(${exe} PRIVATE "VN_GAME_DATA_DIR=\"${VORNEL_GAME_DATA_DIR}\"")
