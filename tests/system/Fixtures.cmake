# The toolbar's bitmap resources.
vornel_test_resources(${exe} "${dir}/VnTestToolbar.rc")
