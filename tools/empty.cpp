// Anchor source for libqx.so: every object comes from qxcore.
