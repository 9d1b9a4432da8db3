! Renders integers, one per line, in the fields I2 to I10, separated by bars.
program render_integers
  implicit none
  integer :: v, ios
  open (10, file='integers.txt', status='old', action='read')
  do
    read (10, *, iostat=ios) v
    if (ios /= 0) exit
    write (*, '(I0,"|",I2,"|",I3,"|",I4,"|",I5,"|",I6,"|",I7,"|",I8,"|",I9,"|",I10,"|")') v, v, v, v, v, v, v, v, v, v
  end do
end program render_integers
